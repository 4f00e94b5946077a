// SPDX-License-Identifier: BSD-3-Clause
#include "files.h"

#include "common/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace rig::device {

bool read_file(const std::string &path, std::string &data)
{
    std::optional<std::string> bytes = common::read_file(path);
    if (!bytes) {
        std::fprintf(stderr, "modem-device: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    data = std::move(*bytes);
    return true;
}

} // namespace rig::device
