# SPDX-License-Identifier: BSD-3-Clause
# Run by the install before it fills `folder` (absolute, or relative to the prefix): makes each
# missing folder on the way to it under DESTDIR, top down, with mode 0755. mkdir would give them
# the umask of whoever stages the image (0700 under umask 077), and CMake's default directory
# permissions do not change that; folders that were there are left as they are.
if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
endif()
set(full "$ENV{DESTDIR}${folder}")
if(IS_ABSOLUTE "${full}")
    set(path "")
else()
    set(path ".")
endif()
string(REPLACE "/" ";" parts "${full}")
foreach(part IN LISTS parts)
    if(part STREQUAL "")
        continue()
    endif()
    set(path "${path}/${part}")
    if(NOT IS_DIRECTORY "${path}")
        file(MAKE_DIRECTORY "${path}")
        file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
             GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
endforeach()
