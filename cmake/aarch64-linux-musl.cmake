# Cross-builds a static aarch64 binary against musl, with Debian's cross gcc and musl-dev:arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

set(musl_specs /usr/lib/aarch64-linux-musl/musl-gcc.specs)
if(NOT EXISTS ${musl_specs})
    message(FATAL_ERROR "${musl_specs} is missing: install musl-dev:arm64")
endif()

# The specs put musl's headers in place of glibc's and drop the C++ headers with them; the
# header-only parts the daemon uses are added back, with the one glibc macro they ask for.
file(GLOB cxx_include_dirs LIST_DIRECTORIES true /usr/aarch64-linux-gnu/include/c++/*)
list(GET cxx_include_dirs -1 cxx_include_dir)
set(CMAKE_C_FLAGS_INIT "-specs=${musl_specs}")
set(CMAKE_CXX_FLAGS_INIT
    "-specs=${musl_specs} -isystem ${cxx_include_dir} -isystem ${cxx_include_dir}/aarch64-linux-gnu -include ${CMAKE_CURRENT_LIST_DIR}/musl-cxx.h")
# musl's static start-up never applies PT_GNU_RELRO, so its page alignment (64 KiB on aarch64)
# would only pad the file.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections -Wl,-z,norelro")
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-ffunction-sections -fdata-sections")

set(CMAKE_FIND_ROOT_PATH /usr/lib/aarch64-linux-musl /usr/include/aarch64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
