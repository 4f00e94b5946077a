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

bool write_all(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace rig::device
