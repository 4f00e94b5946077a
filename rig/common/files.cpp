// SPDX-License-Identifier: BSD-3-Clause
#include "files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace rig::common {

std::optional<std::string> read_file(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string data;
    char chunk[65536];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        data.append(chunk, static_cast<size_t>(n));
    }
    const int err = errno;
    close(fd);
    errno = err;
    return n == 0 ? std::optional<std::string>(std::move(data)) : std::nullopt;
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

std::string comm_of(pid_t pid)
{
    const std::string name = read_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
    return name.substr(0, name.find('\n'));
}

} // namespace rig::common
