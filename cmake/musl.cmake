# SPDX-License-Identifier: BSD-3-Clause
# Static builds against musl with Debian's gcc and musl's specs file; included by the
# per-architecture toolchain files, which set musl_arch and cxx_include_root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${musl_arch})

set(CMAKE_C_COMPILER ${musl_arch}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${musl_arch}-linux-gnu-g++)

set(musl_specs /usr/lib/${musl_arch}-linux-musl/musl-gcc.specs)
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
set(CMAKE_C_FLAGS_INIT "-specs=${musl_specs}")
set(CMAKE_CXX_FLAGS_INIT
    "-specs=${musl_specs} -isystem ${cxx_include_dir} -isystem ${cxx_target_include_dir} -include \"${CMAKE_CURRENT_LIST_DIR}/musl-cxx.h\"")
# musl's static start-up never applies PT_GNU_RELRO, so its page alignment (64 KiB on aarch64)
# would only pad the file.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections -Wl,-z,norelro")
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-ffunction-sections -fdata-sections")

set(CMAKE_FIND_ROOT_PATH /usr/lib/${musl_arch}-linux-musl /usr/include/${musl_arch}-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
