// SPDX-License-Identifier: BSD-3-Clause
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace rig::device {

bool read_file(const std::string &path, std::string &data)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "modem-device: open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                std::fprintf(stderr, "modem-device: read %s: %s\n", path.c_str(),
                             std::strerror(errno));
            close(fd);
            return n == 0;
        }
        data.append(chunk, static_cast<size_t>(n));
    }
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
