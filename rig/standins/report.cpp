// SPDX-License-Identifier: BSD-3-Clause
#include "report.h"

#include "protocol/escape.h"
#include "protocol/names.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rig::standins {

using namespace protocol;

// Sends reports as single datagrams to a Unix socket and describes the calling process's
// descriptors as text for such reports. Each send opens and closes its own socket, so no
// connection or state is kept between calls. Failures go to stderr and into the return value,
// which leaves the caller free to carry on.
bool send_report(const std::string &message)
{
    const char *path = std::getenv(kSockEnv);
    if (path == nullptr)
        path = kDeviceSock;
    // Only an unset variable falls back to the device path; one set to nothing is an error.
    if (*path == '\0') {
        std::fprintf(stderr, "modem-sim: report: %s is empty\n", kSockEnv);
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A length equal to the array size is refused too, because the copy below includes the
    // terminating null.
    if (std::strlen(path) >= sizeof addr.sun_path) {
        std::fprintf(stderr, "modem-sim: report: socket path too long: %s\n", path);
        return false;
    }
    std::memcpy(addr.sun_path, path, std::strlen(path) + 1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "modem-sim: report: socket: %s\n", std::strerror(errno));
        return false;
    }
    ssize_t sent = sendto(fd, message.data(), message.size(), 0,
                          reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    // Saved first because close may overwrite errno.
    int err = errno;
    close(fd);
    if (sent < 0) {
        std::fprintf(stderr, "modem-sim: report: sendto %s: %s\n", path, std::strerror(err));
        return false;
    }
    return true;
}

std::string fd_list(int skip_fd)
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        std::fprintf(stderr, "modem-sim: opendir /proc/self/fd: %s\n", std::strerror(errno));
        return "error";
    }
    std::string out;
    // The open directory stream has a descriptor of its own, which shows up in the listing and
    // must be left out.
    int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = decimal_number(entry->d_name);
        if (fd == own || fd == skip_fd)
            continue;
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        char target[PATH_MAX];
        // readlink adds no terminator, so the string below is built from the returned length.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        std::string text = n < 0 ? "?" : std::string(target, static_cast<size_t>(n));
        if (!out.empty())
            out += ' ';
        out += std::to_string(fd) + "=" + esc_word(text);
    }
    closedir(dir);
    return out;
}

} // namespace rig::standins
