// SPDX-License-Identifier: BSD-3-Clause
#include "datagram.h"

#include "common/names.h"
#include "protocol/escape.h"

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

namespace {

constexpr int kReceiveBuffer = 4 << 20;

} // namespace

bool send_datagram(const std::string &text)
{
    const char *path = std::getenv(kSockEnv);
    if (path == nullptr)
        path = kDeviceSock;
    if (*path == '\0') {
        std::fprintf(stderr, "modem-sim: datagram: %s is empty\n", kSockEnv);
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path) {
        std::fprintf(stderr, "modem-sim: datagram: socket path too long: %s\n", path);
        return false;
    }
    std::memcpy(addr.sun_path, path, std::strlen(path) + 1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "modem-sim: datagram: socket: %s\n", std::strerror(errno));
        return false;
    }
    ssize_t sent = sendto(fd, text.data(), text.size(), 0,
                          reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    int err = errno;
    close(fd);
    if (sent < 0) {
        std::fprintf(stderr, "modem-sim: datagram: sendto %s: %s\n", path, std::strerror(err));
        return false;
    }
    return true;
}

int open_datagram_socket(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock < 0)
        return -1;
    unlink(path.c_str());
    const int on = 1;
    if (bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0 ||
        setsockopt(sock, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) < 0) {
        const int err = errno;
        close(sock);
        errno = err;
        return -1;
    }
    // Room for a burst: a service's start and its descriptors come at once.
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    return sock;
}

bool receive_datagram(int sock, Datagram &datagram)
{
    static char data[65536];
    iovec iov{data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(sock, &msg, MSG_DONTWAIT);
    if (n < 0)
        return false;
    datagram.sender = 0;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            ucred cred{};
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            datagram.sender = cred.pid;
        }
    }
    const std::string text(data, static_cast<size_t>(n));
    const size_t space = text.find(' ');
    datagram.kind = text.substr(0, space);
    datagram.payload = space == std::string::npos ? "" : text.substr(space + 1);
    datagram.words = split_words(datagram.payload);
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
    int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = common::decimal_number(entry->d_name);
        if (fd == own || fd == skip_fd)
            continue;
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        char target[PATH_MAX];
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
