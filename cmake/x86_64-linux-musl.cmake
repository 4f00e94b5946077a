# SPDX-License-Identifier: BSD-3-Clause
# The same static musl build for this machine's own architecture (musl-tools), to measure the
# daemon's footprint natively.
set(musl_arch x86_64)
set(cxx_include_root /usr)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
