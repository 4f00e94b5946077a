# SPDX-License-Identifier: BSD-3-Clause
# The cross-built daemon the end-to-end tests also run, built by this build with its own preset so
# that the tests find it on a new clone. Builds started together would configure its tree at
# once; a lock beside the trees takes them one at a time.
set(MODEM_WATCHDOG_TARGET_PRESET "" CACHE STRING
    "The workflow preset that builds MODEM_WATCHDOG_TARGET_BINARY, run by every build of this tree")
if(MODEM_WATCHDOG_TARGET_PRESET)
    find_program(MODEM_WATCHDOG_FLOCK flock REQUIRED)
    set(lock_dir ${PROJECT_SOURCE_DIR}/build)
    file(MAKE_DIRECTORY ${lock_dir})
    # The nested build is a make of its own, not a part of this one's jobs.
    add_custom_target(target-binary ALL
        COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
                ${MODEM_WATCHDOG_FLOCK} ${lock_dir}/${MODEM_WATCHDOG_TARGET_PRESET}.lock
                ${CMAKE_COMMAND} --workflow --preset ${MODEM_WATCHDOG_TARGET_PRESET}
        BYPRODUCTS ${MODEM_WATCHDOG_TARGET_BINARY}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        COMMENT "Building ${MODEM_WATCHDOG_TARGET_BINARY} with the ${MODEM_WATCHDOG_TARGET_PRESET} preset"
        VERBATIM)
endif()
