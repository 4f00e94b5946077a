# SPDX-License-Identifier: BSD-3-Clause
# The device: a static aarch64 binary against musl (g++-aarch64-linux-gnu, musl-dev:arm64).
set(musl_arch aarch64)
set(cxx_include_root /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
