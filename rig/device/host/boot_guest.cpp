// SPDX-License-Identifier: BSD-3-Clause
// boot-guest: boots a kernel and initramfs on the device's machine, its serial console on
// standard output, for the scripts that boot something other than the device itself.
//
//   boot-guest [--memory MB] [--limit SECONDS] [--append TEXT] [--port NAME=FILE]... [--icount]
//              KERNEL INITRD...
//
// The archives (a path, or - for standard input) are joined in memory. Each --port is a virtio
// serial port NAME in the guest whose output goes to FILE (/dev/null: nowhere); --icount makes
// the guest's clock count instructions executed, one ns each, whatever the host's load.
// boot-guest dies with the process that started it and qemu with boot-guest; SIGINT, SIGTERM
// and SIGHUP end qemu first. Exits 0 when qemu ended normally, 124 when it ran over the limit,
// 1 otherwise.
#include "common/names.h"
#include "qemu_machine.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kTag = "boot-guest";
constexpr int kDefaultLimitS = 240;
constexpr int kExitLimit = 124;
constexpr int kExitUsage = 2;

struct Request {
    int memory_mb = rig::device::kDefaultMemoryMb;
    int limit_s = kDefaultLimitS;
    std::string append;
    std::vector<std::string> ports; // NAME=FILE
    bool icount = false;
    std::string kernel;
    std::vector<std::string> initrds;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: %s [--memory MB] [--limit SECONDS] [--append TEXT] [--port NAME=FILE]... "
                 "[--icount] KERNEL INITRD...\n",
                 kTag);
    return kExitUsage;
}

// A whole positive decimal number, or 0.
int positive(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= 0 || value > 1000000)
        return 0;
    return static_cast<int>(value);
}

// A port's name is a word of qemu's option syntax; its file may be anything.
bool valid_port(const std::string &port)
{
    const size_t equals = port.find('=');
    return equals != std::string::npos && equals > 0 && equals + 1 < port.size() &&
           port.find_first_of(",=") == equals;
}

// Takes the option at argv[k], and its value if it has one; returns the index after them, or 0
// when it is not an option of boot-guest's or its value is missing or wrong.
int take_option(int argc, char **argv, int k, Request &request)
{
    const std::string option = argv[k];
    if (option == "--icount") {
        request.icount = true;
        return k + 1;
    }
    if (k + 1 >= argc)
        return 0;
    const std::string value = argv[k + 1];
    bool valid = true;
    if (option == "--memory")
        valid = (request.memory_mb = positive(value.c_str())) > 0;
    else if (option == "--limit")
        valid = (request.limit_s = positive(value.c_str())) > 0;
    else if (option == "--append")
        request.append = value;
    else if (option == "--port" && valid_port(value))
        request.ports.push_back(value);
    else
        valid = false;
    return valid ? k + 2 : 0;
}

bool parse(int argc, char **argv, Request &request)
{
    int k = 1;
    while (k > 0 && k < argc && std::strncmp(argv[k], "--", 2) == 0)
        k = take_option(argc, argv, k, request);
    if (k == 0 || argc - k < 2)
        return false;
    request.kernel = argv[k];
    request.initrds.assign(argv + k + 1, argv + argc);
    return true;
}

bool copy_into(int from, int to, const std::string &name)
{
    char data[65536];
    for (;;) {
        const ssize_t n = read(from, data, sizeof data);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::fprintf(stderr, "%s: read %s: %s\n", kTag, name.c_str(), std::strerror(errno));
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t m = write(to, data + done, static_cast<size_t>(n - done));
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0) {
                std::fprintf(stderr, "%s: write the initramfs: %s\n", kTag, std::strerror(errno));
                return false;
            }
            done += m;
        }
    }
}

// The archives one after another in a memory file, which the kernel unpacks in order.
int join_initrds(const std::vector<std::string> &initrds)
{
    const int joined = memfd_create("boot-guest-initrd", MFD_CLOEXEC);
    if (joined < 0) {
        std::fprintf(stderr, "%s: memfd_create: %s\n", kTag, std::strerror(errno));
        return -1;
    }
    for (const std::string &initrd : initrds) {
        const bool from_stdin = initrd == "-";
        const int fd = from_stdin ? STDIN_FILENO : open(initrd.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "%s: open %s: %s\n", kTag, initrd.c_str(), std::strerror(errno));
            close(joined);
            return -1;
        }
        const bool copied = copy_into(fd, joined, from_stdin ? "standard input" : initrd);
        if (!from_stdin)
            close(fd);
        if (!copied) {
            close(joined);
            return -1;
        }
    }
    return joined;
}

// Adds a virtio serial port for each NAME=FILE, FILE opened here and handed to qemu by number, so
// that its path needs no quoting in qemu's syntax; false after one tagged line.
bool add_ports(const std::vector<std::string> &ports, rig::device::Machine &machine)
{
    if (!ports.empty())
        machine.extra.insert(machine.extra.end(), {"-device", "virtio-serial-device"});
    for (size_t k = 0; k < ports.size(); ++k) {
        const size_t equals = ports[k].find('=');
        const std::string file = ports[k].substr(equals + 1);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "%s: open %s: %s\n", kTag, file.c_str(), std::strerror(errno));
            return false;
        }
        const std::string id = "port" + std::to_string(k);
        machine.extra.insert(
            machine.extra.end(),
            {"-chardev", "file,id=" + id + ",path=/proc/self/fd/" + std::to_string(fd), "-device",
             "virtserialport,chardev=" + id + ",name=" + ports[k].substr(0, equals)});
        machine.inherited.push_back(fd);
    }
    return true;
}

void end_qemu(pid_t qemu)
{
    kill(qemu, SIGKILL);
    waitpid(qemu, nullptr, 0);
}

// Ends this process by sig, as if it had not been caught: raised while blocked, delivered when
// unblocked.
[[noreturn]] void die_by(int sig)
{
    std::signal(sig, SIG_DFL);
    kill(getpid(), sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + sig);
}

// Waits for qemu, a signal or the limit, whichever comes first; mask is blocked.
int wait_for(pid_t qemu, const sigset_t &mask, int limit_s)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            end_qemu(qemu);
            std::fprintf(stderr, "%s: qemu ran over the limit of %d s and was killed\n", kTag,
                         limit_s);
            return kExitLimit;
        }
        const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
        const int sig = sigtimedwait(&mask, nullptr, &wait);
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
            end_qemu(qemu);
            die_by(sig);
        }
        int status = 0;
        if (sig == SIGCHLD && waitpid(qemu, &status, WNOHANG) == qemu) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return 0;
            std::fprintf(stderr, "%s: qemu ended: %s\n", kTag,
                         rig::common::status_text(status).c_str());
            return 1;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Dies with the process that started it; one gone before this line is seen by its pid.
    const pid_t parent = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        std::fprintf(stderr, "%s: the process that started it is gone\n", kTag);
        return 1;
    }
    Request request;
    if (!parse(argc, argv, request))
        return usage();
    if (access(request.kernel.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", kTag, request.kernel.c_str(), std::strerror(errno));
        return 1;
    }
    // Blocked before qemu starts, so that no signal comes between the start and the wait.
    sigset_t mask;
    sigemptyset(&mask);
    for (const int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&mask, sig);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    rig::device::Machine machine;
    machine.kernel = request.kernel;
    machine.memory_mb = request.memory_mb;
    // quiet keeps the kernel's boot messages off the console the caller reads.
    machine.append = std::string(rig::device::kBootArgs) + " quiet";
    if (!request.append.empty())
        machine.append += " " + request.append;
    machine.extra = {"-chardev", "stdio,id=con,signal=off", "-serial", "chardev:con"};
    if (request.icount)
        machine.extra.insert(machine.extra.end(), {"-icount", "shift=0,sleep=on"});
    if (!add_ports(request.ports, machine))
        return 1;
    machine.initrd = join_initrds(request.initrds);
    if (machine.initrd < 0)
        return 1;
    const pid_t qemu = rig::device::spawn_qemu(kTag, machine, rig::device::QemuStdout::Inherited);
    close(machine.initrd);
    if (qemu < 0)
        return 1;
    return wait_for(qemu, mask, request.limit_s);
}
