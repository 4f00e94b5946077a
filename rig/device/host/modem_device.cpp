// SPDX-License-Identifier: BSD-3-Clause
// modem-device: the booted aarch64 device behind the devices' control protocol. It boots the
// daemon under test in qemu-system-aarch64 with the project's image, forwards commands to the
// guest's agent, and turns the guest's console (the daemon's standard error and the agent's
// events, in the order they were written) into timestamped events.
#include "console_splitter.h"
#include "device/guest/device_traits.h"
#include "initrd.h"
#include "kernel_command_line.h"
#include "protocol/command.h"
#include "protocol/escape.h"
#include "protocol/events.h"
#include "protocol/exit_status.h"
#include "protocol/lines.h"
#include "protocol/names.h"
#include "protocol/options.h"
#include "protocol/path_search.h"
#include "protocol/typed.h"
#include "qemu_machine.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using modem_sim::emit;
using modem_sim::error_event;
using modem_sim::esc_text;
using modem_sim::kCannotRun;

namespace modem_device {

namespace {

// Boot to the agent's "ready" takes about 3 s here; a loaded 2-core machine gets room.
constexpr int kBootTimeoutMs = 60000;
constexpr int kQuitCheckTimeoutMs = 5000;

struct Device {
    modem_sim::Options opts;
    pid_t qemu = -1;
    int console = -1;
    int ctl = -1;
    int sigfd = -1;
    ConsoleSplitter splitter;
    modem_sim::LineBuffer in;
    bool stdin_open = true;
    bool ready = false;
    bool quitting = false;
    bool qemu_gone = false;
    std::string kmsg_check; // the answer to the quit-time check of /dev/kmsg, once it came
};

Device d; // NOLINT(cert-err58-cpp): built before main, where a throw ends the program either way

// A connected pair: one end stays here, the other is handed to qemu by number.
bool socket_pair(int &ours, int &qemus)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0) {
        std::fprintf(stderr, "modem-device: socketpair: %s\n", std::strerror(errno));
        return false;
    }
    ours = fds[0];
    qemus = fds[1];
    return true;
}

pid_t spawn_device_qemu(int initrd, int console_fd, int ctl_fd)
{
    Machine machine;
    machine.kernel = MODEM_DEVICE_KERNEL;
    machine.initrd = initrd;
    machine.append = kernel_command_line(d.opts);
    machine.extra = {"-chardev", "socket,id=con,fd=" + std::to_string(console_fd),
                     "-serial",  "chardev:con",
                     "-device",  "virtio-serial-device",
                     "-chardev", "socket,id=ctl,fd=" + std::to_string(ctl_fd),
                     "-device",  "virtserialport,chardev=ctl,name=modem.ctl"};
    machine.inherited = {console_fd, ctl_fd};
    return spawn_qemu("modem-device", machine, QemuStdout::Null);
}

void send_ctl(const std::string &line)
{
    const std::string text = line + "\n";
    if (d.ctl < 0 || write(d.ctl, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        emit(error_event("the guest's control port is gone: " + line));
}

// What /dev/kmsg is at the end of a run where it was removed: nothing may have taken its place.
constexpr const char *kKmsgCheck =
    "if [ -e /dev/kmsg ] || [ -L /dev/kmsg ]; then stat -c '%F %s' /dev/kmsg; else echo absent; fi";

bool kmsg_removed()
{
    return d.opts.kmsg == modem_sim::KmsgMode::Missing;
}

void begin_quit(const std::string &reason)
{
    if (d.quitting)
        return;
    d.quitting = true;
    if (kmsg_removed() && d.ready && !d.qemu_gone)
        send_ctl("run " + esc_text(kKmsgCheck));
    emit("teardown", esc_text(reason));
}

// Quit ends the machine here; the guest's agent carries out the rest, parsing them as here.
void handle_command(const std::string &line)
{
    modem_sim::Command command;
    std::string why;
    if (!modem_sim::parse_command(line, command, why)) {
        emit(error_event(why));
    } else if (command.verb == modem_sim::Verb::Quit) {
        emit("ok", "quit");
        begin_quit("quit");
    } else {
        send_ctl(line);
    }
}

void read_stdin()
{
    char data[4096];
    const ssize_t n = read(STDIN_FILENO, data, sizeof data);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        d.stdin_open = false;
        begin_quit("stdin closed");
        return;
    }
    for (const std::string &line : take_lines(d.in, data, static_cast<size_t>(n))) {
        if (d.quitting)
            break;
        handle_command(d.opts.interactive ? modem_sim::typed_command(line) : line);
        modem_sim::prompt();
    }
}

// The quit-time check's answer becomes the simulator's kmsg-check event.
bool take_kmsg_check(const std::string &event)
{
    const std::string prefix = "ok run ";
    if (!d.quitting || !kmsg_removed() || event.rfind(prefix, 0) != 0)
        return false;
    const std::vector<std::string> words = modem_sim::split_words(event.substr(prefix.size()));
    std::string answer = words.size() > 1 ? event.substr(event.find(' ', prefix.size()) + 1) : "";
    std::string text;
    std::string err;
    if (modem_sim::unescape(answer, text, err) && !text.empty() && text.back() == '\n')
        text.pop_back();
    d.kmsg_check = text == "absent" ? text : "present " + text;
    return true;
}

void read_console()
{
    char data[65536];
    const ssize_t n = read(d.console, data, sizeof data);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        close(d.console);
        d.console = -1;
        if (!d.splitter.line.empty())
            emit("stderr-partial", esc_text(d.splitter.line));
        return;
    }
    for (const ConsoleItem &item : split_console(d.splitter, data, static_cast<size_t>(n))) {
        if (!item.event) {
            emit("stderr", esc_text(item.text));
            continue;
        }
        if (take_kmsg_check(item.text))
            continue;
        const size_t space = item.text.find(' ');
        const std::string kind = item.text.substr(0, space);
        emit(kind, space == std::string::npos ? "" : item.text.substr(space + 1));
        if (kind == "ready")
            d.ready = true;
    }
}

void reap_qemu()
{
    signalfd_siginfo si;
    while (read(d.sigfd, &si, sizeof si) == sizeof si) {
        if (si.ssi_signo != SIGCHLD)
            begin_quit("signal " + modem_sim::signal_name(static_cast<int>(si.ssi_signo)));
    }
    int status = 0;
    if (d.qemu > 0 && waitpid(d.qemu, &status, WNOHANG) == d.qemu) {
        d.qemu = -1;
        d.qemu_gone = true;
        if (!d.quitting) {
            emit("note", esc_text("qemu ended: " + modem_sim::status_text(status)));
            begin_quit("qemu ended");
        }
    }
}

int stop_qemu(int status)
{
    if (d.qemu > 0) {
        kill(d.qemu, SIGKILL);
        waitpid(d.qemu, nullptr, 0);
    }
    emit("exit", std::to_string(status));
    return status;
}

int cannot_run(const std::string &what)
{
    std::fprintf(stderr, "modem-device: cannot run: %s\n", what.c_str());
    return kCannotRun;
}

// Boots qemu on the image with the daemon under test; false once it has said why not.
bool start_qemu()
{
    const int initrd = make_initrd(MODEM_DEVICE_IMAGE, d.opts.command.front());
    if (initrd < 0)
        return false;
    int qemu_console = -1;
    int qemu_ctl = -1;
    if (socket_pair(d.console, qemu_console) && socket_pair(d.ctl, qemu_ctl))
        d.qemu = spawn_device_qemu(initrd, qemu_console, qemu_ctl);
    for (const int fd : {initrd, qemu_console, qemu_ctl})
        if (fd >= 0)
            close(fd);
    return d.qemu > 0;
}

// A quit waits for the answer to the quit-time check of /dev/kmsg, for a while at most.
bool quit_finished(int64_t &quit_deadline)
{
    if (quit_deadline < 0)
        quit_deadline = modem_sim::usec_since_start() + kQuitCheckTimeoutMs * 1000LL;
    const bool waiting_check = kmsg_removed() && d.ready && !d.qemu_gone && d.kmsg_check.empty();
    return !waiting_check || modem_sim::usec_since_start() > quit_deadline;
}

void serve()
{
    const int64_t boot_deadline = modem_sim::usec_since_start() + kBootTimeoutMs * 1000LL;
    int64_t quit_deadline = -1;
    while (d.console >= 0 && !(d.quitting && quit_finished(quit_deadline))) {
        if (!d.ready && !d.quitting && modem_sim::usec_since_start() > boot_deadline) {
            emit("note", "the device did not become ready");
            begin_quit("boot timeout");
        }
        // Commands wait until the guest is ready, as the simulator takes none before it.
        pollfd pfds[3] = {{d.console, POLLIN, 0},
                          {d.sigfd, POLLIN, 0},
                          {d.stdin_open && d.ready && !d.quitting ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(pfds, 3, 100) < 0 && errno != EINTR)
            break;
        if (pfds[0].revents != 0)
            read_console();
        if (pfds[1].revents != 0)
            reap_qemu();
        if (pfds[2].revents != 0)
            read_stdin();
    }
}

int run()
{
    if (modem_sim::find_in_path(kQemu).empty())
        return cannot_run(std::string(kQemu) + " not on PATH");
    if (access(MODEM_DEVICE_KERNEL, R_OK) != 0 || access(MODEM_DEVICE_IMAGE, R_OK) != 0)
        return cannot_run("the kernel or the device image is not built: " +
                          std::string(MODEM_DEVICE_KERNEL) + ", " + MODEM_DEVICE_IMAGE);
    sigset_t mask;
    sigemptyset(&mask);
    for (const int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&mask, sig);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    d.sigfd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (!start_qemu())
        return stop_qemu(1);
    serve();
    if (kmsg_removed() && d.ready)
        emit("kmsg-check", d.kmsg_check.empty() ? "unknown" : esc_text(d.kmsg_check));
    return stop_qemu(d.ready ? 0 : 1);
}

} // namespace

} // namespace modem_device

int main(int argc, char **argv)
{
    const modem_sim::DeviceTraits &traits = modem_device::device_traits();
    const modem_sim::ParseResult parsed =
        modem_sim::parse_options(argc, argv, traits, modem_device::d.opts);
    if (parsed.status != modem_sim::ParseStatus::Ok)
        return modem_sim::report_parse_failure(parsed, traits);
    modem_sim::events_init(modem_device::d.opts.interactive);
    return modem_device::run();
}
