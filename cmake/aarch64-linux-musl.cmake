# SPDX-License-Identifier: BSD-3-Clause
# The device: a static aarch64 binary against musl (g++-aarch64-linux-gnu, musl-dev:arm64).
set(musl_arch aarch64)
set(cxx_include_root /usr/aarch64-linux-gnu)
# Return addresses signed (paciasp/autiasp) and bti landing pads in the daemon's own functions.
# musl's libc.a carries no GNU property notes, so the linked binary has none either: the kernel
# does not turn on BTI's guarded pages for it, and what it gets is the return-address signing on
# CPUs with pointer authentication (the instructions are no-ops on those without).
set(musl_hardening -mbranch-protection=standard)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
