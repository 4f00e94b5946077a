// SPDX-License-Identifier: BSD-3-Clause
#include "saved_machine.h"

#include "files.h"

#include "common/files.h"
#include "options/kernel_words.h"
#include "protocol/escape.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace rig::device {

namespace {

constexpr const char *kStateFile = "state";
constexpr const char *kInitrdFile = "initrd";
constexpr const char *kConsoleFile = "console";
constexpr const char *kAppendFile = "append";
constexpr const char *kCpusFile = "cpus";
// Saving 256 MiB of guest memory takes about half a second here; a loaded machine gets room.
constexpr int kSaveTimeoutMs = 60000;
constexpr const char *kSaveCompleted = "Migration status: completed";
constexpr const char *kStateFdName = "modem-state";
// A console file's line: what kind of item it was, then its text as esc_text writes it.
constexpr char kEventTag = 'E';
constexpr char kLineTag = 'L';

bool fail(const std::string &what)
{
    std::fprintf(stderr, "modem-device: %s\n", what.c_str());
    return false;
}

bool fail_errno(const std::string &what)
{
    return fail(what + ": " + std::strerror(errno));
}

std::string path_in(const std::string &dir, const char *name)
{
    return dir + "/" + name;
}

// TEXT in one message that also hands over FD; false with errno set.
bool send_with_fd(int socket, const std::string &text, int fd)
{
    iovec iov{const_cast<char *>(text.data()), text.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
    ssize_t n = 0;
    do
        n = sendmsg(socket, &msg, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n >= 0 && static_cast<size_t>(n) != text.size())
        errno = EIO;
    return n >= 0 && static_cast<size_t>(n) == text.size();
}

// A new file in DIR holding TEXT.
bool write_file(const std::string &dir, const char *name, const std::string &text)
{
    const std::string path = path_in(dir, name);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail_errno(path);
    if (!common::write_all(fd, text)) {
        const int err = errno;
        close(fd);
        errno = err;
        return fail_errno("write " + path);
    }
    if (close(fd) != 0)
        return fail_errno("close " + path);
    return true;
}

std::string console_text(const std::vector<ConsoleItem> &items)
{
    std::string text;
    for (const ConsoleItem &item : items)
        text += std::string(1, item.event ? kEventTag : kLineTag) + " " +
                protocol::esc_text(item.text) + "\n";
    return text;
}

bool console_items(const std::string &path, const std::string &text,
                   std::vector<ConsoleItem> &items)
{
    items.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ConsoleItem item;
        std::string why;
        if (line.size() < 2 || (line[0] != kEventTag && line[0] != kLineTag) || line[1] != ' ' ||
            !protocol::unescape(line.substr(2), item.text, why))
            return fail(path + ": not a console line: " + protocol::esc_text(line));
        item.event = line[0] == kEventTag;
        items.push_back(item);
    }
    return true;
}

} // namespace

int create_machine_dir(const std::string &dir)
{
    if (mkdir(dir.c_str(), 0700) != 0) {
        fail_errno("--save-machine: " + dir);
        return -1;
    }
    const std::string path = path_in(dir, kStateFile);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        fail_errno(path);
    return fd;
}

bool save_state(int monitor, int state)
{
    // qemu writes the state itself, to the file handed to it: done when it says completed.
    const std::string commands = std::string("getfd ") + kStateFdName +
                                 "\nmigrate \"fd:" + kStateFdName + "\"\ninfo migrate\nquit\n";
    if (!send_with_fd(monitor, commands, state))
        return fail_errno("qemu's monitor");
    std::string said;
    if (!common::read_to_end(monitor, said, kSaveTimeoutMs)) {
        if (errno == ETIMEDOUT)
            return fail("qemu did not save the machine within " +
                        std::to_string(kSaveTimeoutMs / 1000) + " s");
        return fail_errno("qemu's monitor");
    }
    return said.find(kSaveCompleted) != std::string::npos ||
           fail("qemu did not save the machine: " + protocol::esc_text(said));
}

bool write_machine(const std::string &dir, const std::string &initrd, const SavedMachine &machine)
{
    return write_file(dir, kInitrdFile, initrd) &&
           write_file(dir, kConsoleFile, console_text(machine.console)) &&
           write_file(dir, kCpusFile, machine.cpus) && write_file(dir, kAppendFile, machine.append);
}

bool read_machine(const std::string &dir, const std::string &initrd, SavedMachine &machine)
{
    std::string console;
    std::string saved_initrd;
    if (!read_file(path_in(dir, kAppendFile), machine.append) ||
        !read_file(path_in(dir, kCpusFile), machine.cpus) ||
        !read_file(path_in(dir, kConsoleFile), console) ||
        !console_items(path_in(dir, kConsoleFile), console, machine.console) ||
        !read_file(path_in(dir, kInitrdFile), saved_initrd))
        return false;
    if (saved_initrd != initrd)
        return fail("--machine=" + dir + ": saved with another daemon or device image");
    const std::string state = path_in(dir, kStateFile);
    machine.state = open(state.c_str(), O_RDONLY | O_CLOEXEC);
    return machine.state >= 0 || fail_errno(state);
}

std::string frame_token_of(const std::string &append)
{
    options::GuestBoot boot;
    std::vector<std::string> problems;
    options::read_kernel_words(append, boot, problems);
    return boot.frame_token;
}

} // namespace rig::device
