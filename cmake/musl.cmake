# SPDX-License-Identifier: BSD-3-Clause
# Static builds against musl with Debian's gcc and musl's specs file; included by the
# per-architecture toolchain files, which set musl_arch, cxx_include_root and
# musl_hardening (the architecture's own hardening flags, if any).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${musl_arch})

set(CMAKE_C_COMPILER ${musl_arch}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${musl_arch}-linux-gnu-g++)

set(musl_lib_dir /usr/lib/${musl_arch}-linux-musl)
set(musl_specs ${musl_lib_dir}/musl-gcc.specs)
if(NOT EXISTS ${musl_specs})
    message(FATAL_ERROR "${musl_specs} is missing: install musl's development package")
endif()

# The specs put musl's headers in place of glibc's and drop the C++ headers with them; the
# header-only parts the daemon uses are added back, with the one glibc macro they ask for.
file(GLOB cxx_include_dirs LIST_DIRECTORIES true ${cxx_include_root}/include/c++/*)
list(GET cxx_include_dirs -1 cxx_include_dir)
get_filename_component(cxx_version ${cxx_include_dir} NAME)
set(cxx_target_include_dir ${cxx_include_root}/include/${musl_arch}-linux-gnu/c++/${cxx_version})
if(NOT EXISTS ${cxx_target_include_dir})
    set(cxx_target_include_dir ${cxx_include_dir}/${musl_arch}-linux-gnu)
endif()
# What a distribution's root daemon gets, as far as a static binary can: position-independent
# code for a static PIE, canaries in every function with an array or an address taken, and the
# architecture's own flags (musl_hardening, from the toolchain file).
set(hardening_flags "-fPIE -fstack-protector-strong ${musl_hardening}")
set(CMAKE_C_FLAGS_INIT "-specs=${musl_specs} ${hardening_flags}")
set(CMAKE_CXX_FLAGS_INIT
    "-specs=${musl_specs} ${hardening_flags} -isystem ${cxx_include_dir} -isystem ${cxx_target_include_dir} -include \"${CMAKE_CURRENT_LIST_DIR}/musl-cxx.h\"")
# A static PIE, loaded at a random address: musl-gcc.specs starts only dynamic or fixed-address
# programs, so these specs, read after it, start from musl's rcrt1.o, which relocates the binary
# wherever the kernel put it, and link as gcc's own -static-pie does.
set(musl_static_pie_specs ${CMAKE_BINARY_DIR}/musl-static-pie.specs)
file(CONFIGURE OUTPUT ${musl_static_pie_specs} @ONLY CONTENT [[
%rename link musl_link

*startfile:
@musl_lib_dir@/rcrt1.o @musl_lib_dir@/crti.o crtbeginS.o%s

*link:
%(musl_link) -static -pie --no-dynamic-linker -z text
]])
# A stack that is not executable, and no RELRO: musl's static start-up never applies
# PT_GNU_RELRO, so the relocated data stays writable whatever the link asks, and the segment's
# page alignment (64 KiB on aarch64) would only pad the file.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-specs=${musl_static_pie_specs} -static-pie -Wl,-z,noexecstack -Wl,--gc-sections -Wl,-z,norelro")
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-ffunction-sections -fdata-sections")

set(CMAKE_FIND_ROOT_PATH ${musl_lib_dir} /usr/include/${musl_arch}-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
