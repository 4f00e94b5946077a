// SPDX-License-Identifier: BSD-3-Clause
/* The C++ headers of Debian's cross toolchain ask glibc's version through __GLIBC_PREREQ, which
   musl lacks; 0 takes their portable paths. */
#define __GLIBC_PREREQ(major, minor) 0
