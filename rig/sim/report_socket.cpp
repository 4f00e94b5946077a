// SPDX-License-Identifier: BSD-3-Clause
#include "report_socket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rig::sim {

namespace {

// Opens a datagram Unix socket in the run dir and takes reports from it one at a time, each with
// the process that sent it. Credentials are switched on at opening, so the kernel attaches the
// sender's pid to a message and the receiver picks it out of the control data. Neither call waits,
// so a caller can poll the socket beside other descriptors.
constexpr int kReceiveBuffer = 4 << 20;

} // namespace

int open_report_socket(const std::string &rundir)
{
    const std::string path = rundir + "/events.sock";
    const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const int on = 1;
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
        setsockopt(sock, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) < 0) {
        std::fprintf(stderr, "modem-sim: socket %s: %s\n", path.c_str(), std::strerror(errno));
        if (sock >= 0)
            close(sock);
        return -1;
    }
    // Best effort: the kernel caps the size at its own limit, and the socket still works with less
    // than these 4 MiB.
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    return sock;
}

bool receive_report(int sock, std::string &message, pid_t &sender)
{
    // Static, so two threads must not be in here at once.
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
    // Stays 0 when the message carries no credentials.
    sender = 0;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            ucred cred{};
            // Copied out, not cast, since CMSG_DATA promises no alignment for a ucred.
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            sender = cred.pid;
        }
    }
    message.assign(data, static_cast<size_t>(n));
    return true;
}

} // namespace rig::sim
