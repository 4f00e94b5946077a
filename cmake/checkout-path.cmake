# SPDX-License-Identifier: BSD-3-Clause
# The tests hand the trees' paths to kbuild (one external module path, which a space splits in
# two) and to the install tests' scripts: a space is refused here, before anything is built,
# rather than failing there. The daemon alone builds from any path.
foreach(dir IN ITEMS "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
    if(dir MATCHES " ")
        message(FATAL_ERROR "The path '${dir}' holds a space, which the tests cannot take "
                            "(kbuild, the install tests): clone and build under a path without "
                            "spaces, or configure with -DMODEM_WATCHDOG_TESTS=OFF to build the "
                            "daemon alone.")
    endif()
endforeach()
