// SPDX-License-Identifier: BSD-3-Clause
#include "sources.h"

#include "common/process.h"

#include "common/names.h"
#include "common/virtio_port.h"
#include "event_writer.h"
#include "standins/datagram.h"
#include "system.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace rig::device {

namespace {

constexpr const char *kKmsg = "/dev/kmsg";
constexpr const char *kPortName = "modem.ctl";

} // namespace

std::string driver_path(const char *leaf)
{
    return std::string(kDriverDir) + "/" + leaf;
}

int open_driver_events()
{
    int fd = open(driver_path("events").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        note(errno_text(driver_path("events")));
    return fd;
}

// From the end: what the kernel logged before the agent started is no event of this run.
int open_kmsg()
{
    int fd = open(kKmsg, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            note(errno_text(kKmsg));
        return -1;
    }
    // A failed seek is only noted: the descriptor is still returned, and reading then begins at
    // older records.
    if (lseek(fd, 0, SEEK_END) < 0)
        note(errno_text(std::string("lseek ") + kKmsg));
    return fd;
}

// The kernel wakes /dev/kmsg's readers a timer tick after a write, by when the writer may have
// traced its next step; inotify wakes the agent within the write itself.
int watch_kmsg_writes()
{
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        note(errno_text("inotify_init1"));
        return -1;
    }
    if (inotify_add_watch(fd, kKmsg, IN_MODIFY) < 0) {
        note(errno_text(std::string("inotify_add_watch ") + kKmsg));
        close(fd);
        return -1;
    }
    return fd;
}

int open_proc_events()
{
    int fd = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
    if (fd < 0) {
        note(errno_text("socket NETLINK_CONNECTOR"));
        return -1;
    }
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    // Binding joins the multicast group; nl_pid stays 0, so the kernel chooses the socket's
    // address.
    addr.nl_groups = CN_IDX_PROC;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0) {
        note(errno_text("bind CN_IDX_PROC"));
        close(fd);
        return -1;
    }
    alignas(nlmsghdr) char buf[NLMSG_SPACE(sizeof(cn_msg) + sizeof(int))] = {};
    auto *header = reinterpret_cast<nlmsghdr *>(buf);
    // The 16-byte header, the 20-byte cn_msg and the 4-byte int make 40 bytes, and just this
    // length is sent. message->len below counts the int alone.
    header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(int));
    header->nlmsg_type = NLMSG_DONE;
    auto *message = static_cast<cn_msg *>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->len = sizeof(int);
    const int op = PROC_CN_MCAST_LISTEN;
    std::memcpy(message->data, &op, sizeof op);
    // Joining the group is not enough: the connector sends process events only after it has been
    // asked to listen.
    if (send(fd, buf, header->nlmsg_len, 0) < 0) {
        note(errno_text("PROC_CN_MCAST_LISTEN"));
        close(fd);
        return -1;
    }
    return fd;
}

int watch_daemon_execs()
{
    const int fd =
        fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        note(errno_text("fanotify_init"));
        return -1;
    }
    if (fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN_EXEC, AT_FDCWD, kDaemonPath) < 0) {
        note(errno_text(std::string("fanotify_mark ") + kDaemonPath));
        close(fd);
        return -1;
    }
    return fd;
}

int open_datagrams()
{
    if (mkdir(standins::kDeviceRundir, 0755) < 0 && errno != EEXIST) {
        note(errno_text(standins::kDeviceRundir));
        return -1;
    }
    const int fd = standins::open_datagram_socket(standins::kDeviceSock);
    if (fd < 0)
        note(errno_text(standins::kDeviceSock));
    return fd;
}

int open_children_signal()
{
    const int fd = common::blocked_signals_fd({SIGCHLD});
    if (fd < 0)
        note(errno_text("signalfd"));
    return fd;
}

int open_control_port()
{
    const std::string node = common::virtio_port_node(kPortName);
    if (node.empty())
        return -1;
    int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        note(errno_text(node));
    return fd;
}

} // namespace rig::device
