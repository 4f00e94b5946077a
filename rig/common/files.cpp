// SPDX-License-Identifier: BSD-3-Clause
#include "files.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace rig::common {

std::optional<std::string> read_file(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string data;
    const bool whole = read_to_end(fd, data);
    const int err = errno;
    close(fd);
    errno = err;
    return whole ? std::optional<std::string>(std::move(data)) : std::nullopt;
}

bool read_to_end(int fd, std::string &data, int wait_ms)
{
    char chunk[65536];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = wait_ms < 0 ? 1 : poll(&pfd, 1, wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            if (ready == 0)
                errno = ETIMEDOUT;
            return false;
        }
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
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

std::string comm_of(pid_t pid)
{
    const std::string name = read_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
    return name.substr(0, name.find('\n'));
}

} // namespace rig::common
