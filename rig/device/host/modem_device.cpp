// SPDX-License-Identifier: BSD-3-Clause
// modem-device: the booted aarch64 device behind the devices' control protocol. It boots the
// daemon under test in qemu-system-aarch64 with the project's image, forwards commands to the
// guest's agent, and turns the guest's console (the daemon's standard error and the agent's
// events, in the order they were written) into timestamped events. It can also save the booted
// machine where the guest holds before its services start, and start later runs from it.
#include "common/names.h"
#include "common/path_search.h"
#include "common/process.h"
#include "device/console/console_frame.h"
#include "device/console/hold.h"
#include "initrd.h"
#include "kernel_command_line.h"
#include "options/options.h"
#include "protocol/command.h"
#include "protocol/device_loop.h"
#include "protocol/devices.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "protocol/events.h"
#include "protocol/exit_status.h"
#include "qemu_machine.h"
#include "saved_machine.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using rig::protocol::emit;
using rig::protocol::error_event;
using rig::protocol::esc_text;
namespace kind = rig::protocol::kind;

namespace rig::device {

namespace {

struct Device {
    options::Options opts;
    std::string save_dir;    // --save-machine: boot to the hold, save the machine there, end
    std::string machine_dir; // --machine: start from the machine saved there
    pid_t qemu = -1;
    int initrd = -1;
    std::string initrd_bytes; // what a saved machine is held to
    int console = -1;
    int ctl = -1;
    int monitor = -1; // qemu's, when saving
    int sigfd = -1;
    bool held = false;      // the guest said held, when saving
    SavedMachine saved;     // its kernel command line, its console up to the hold, its state
    std::string after_hold; // console output after the hold, which a save cannot keep
    ConsoleSplitter splitter;
    // The caller's commands, forwarded one at a time: the guest's answer releases the next.
    protocol::DeviceLoop loop;
    bool qemu_gone = false;
};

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

pid_t spawn_device_qemu(const Device &d, int console_fd, int ctl_fd, int monitor_fd)
{
    Machine machine;
    machine.kernel = MODEM_DEVICE_KERNEL;
    machine.initrd = d.initrd;
    machine.cpus = common::decimal_number(d.opts.own.at("--cpus"));
    machine.append = d.saved.append;
    machine.extra = {"-chardev", "socket,id=con,fd=" + std::to_string(console_fd),
                     "-serial",  "chardev:con",
                     "-device",  "virtio-serial-device",
                     "-chardev", "socket,id=ctl,fd=" + std::to_string(ctl_fd),
                     "-device",  "virtserialport,chardev=ctl,name=modem.ctl"};
    machine.inherited = {console_fd, ctl_fd};
    if (monitor_fd >= 0) {
        machine.extra.insert(machine.extra.end(),
                             {"-chardev", "socket,id=mon,fd=" + std::to_string(monitor_fd), "-mon",
                              "chardev=mon,mode=readline"});
        machine.inherited.push_back(monitor_fd);
    }
    if (!d.machine_dir.empty()) {
        machine.extra.insert(machine.extra.end(),
                             {"-incoming", "fd:" + std::to_string(d.saved.state)});
        machine.inherited.push_back(d.saved.state);
    }
    return spawn_qemu("modem-device", machine, QemuStdout::Null);
}

bool send_ctl(Device &d, const std::string &line)
{
    const std::string text = line + "\n";
    return d.ctl >= 0 &&
           write(d.ctl, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Quit ends the machine here; the guest's agent carries out the rest, parsing them as here,
// and answers each itself.
std::optional<protocol::OutEvent> carry_out(Device &d, const std::string &text)
{
    protocol::Command command;
    std::string why;
    if (!protocol::parse_command(text, command, why))
        return error_event(why);
    if (command.spec->verb == protocol::Verb::Quit)
        return protocol::OutEvent{kind::kOk, command.spec->word};
    if (d.qemu_gone || !send_ctl(d, text))
        return error_event("the guest's control port is gone: " + text);
    return std::nullopt;
}

// When saving, what comes before the hold is kept for each later run to tell, as it would.
bool keep_for_save(Device &d, const ConsoleItem &item)
{
    if (d.save_dir.empty())
        return false;
    if (d.held)
        d.after_hold += item.text + "\n";
    else if (item.event && item.text == kind::kHeld)
        d.held = true;
    else
        d.saved.console.push_back(item);
    return true;
}

void take_console_item(Device &d, const ConsoleItem &item)
{
    if (keep_for_save(d, item))
        return;
    if (!item.event) {
        emit(kind::kStderr, esc_text(item.text));
        return;
    }
    const size_t space = item.text.find(' ');
    const std::string type = item.text.substr(0, space);
    const std::string payload = space == std::string::npos ? "" : item.text.substr(space + 1);
    // The guest's answer to the command it was sent, or to the teardown's kmsg-check.
    if ((type == kind::kOk || type == kind::kError) &&
        protocol::answer_later(d.loop, protocol::OutEvent{type, payload}))
        return;
    emit(type, payload);
    if (type == kind::kReady)
        d.loop.ready = true;
    else if (type == kind::kDaemonStart)
        d.loop.daemon_started = true;
    else if (type == kind::kDaemonExecFailed)
        protocol::daemon_not_started(d.loop);
}

void read_console(Device &d)
{
    char data[65536];
    const ssize_t n = read(d.console, data, sizeof data);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        close(d.console);
        d.console = -1;
        if (!d.splitter.line.empty())
            emit(std::string(kind::kStderr) + kind::kPartial, esc_text(d.splitter.line));
        return;
    }
    for (const ConsoleItem &item : split_console(d.splitter, data, static_cast<size_t>(n)))
        take_console_item(d, item);
}

void reap_qemu(Device &d)
{
    signalfd_siginfo si;
    while (read(d.sigfd, &si, sizeof si) == sizeof si) {
        if (si.ssi_signo != SIGCHLD)
            protocol::begin_teardown(
                d.loop, "signal " + common::signal_name(static_cast<int>(si.ssi_signo)));
    }
    int status = 0;
    if (d.qemu > 0 && waitpid(d.qemu, &status, WNOHANG) == d.qemu) {
        d.qemu = -1;
        d.qemu_gone = true;
        if (!d.loop.quitting) {
            emit(kind::kNote, esc_text("qemu ended: " + common::status_text(status)));
            protocol::device_ended(d.loop, "qemu ended");
        }
    }
}

int stop_qemu(Device &d, int status)
{
    if (d.qemu > 0) {
        kill(d.qemu, SIGKILL);
        waitpid(d.qemu, nullptr, 0);
    }
    return protocol::end_device_loop(d.loop, status);
}

int cannot_run(const std::string &what)
{
    return protocol::cannot_run(protocol::booted_device().program, what);
}

// The kernel command line and, when saving or starting from a saved machine, its files; false
// once it has said why not.
bool prepare_machine(Device &d)
{
    if (d.machine_dir.empty()) {
        const bool saving = !d.save_dir.empty();
        d.saved.append = kernel_command_line(d.opts, d.splitter.token, saving);
        d.saved.cpus = d.opts.own.at("--cpus");
        if (saving)
            d.saved.state = create_machine_dir(d.save_dir);
        return !saving || d.saved.state >= 0;
    }
    if (!read_machine(d.machine_dir, d.initrd_bytes, d.saved))
        return false;
    // The guest already holds this token and these options: they must be what this run asks.
    d.splitter.token = frame_token_of(d.saved.append);
    if (d.saved.append != kernel_command_line(d.opts, d.splitter.token, true)) {
        std::fprintf(stderr, "modem-device: --machine=%s: saved with other options: %s\n",
                     d.machine_dir.c_str(), esc_text(d.saved.append).c_str());
        return false;
    }
    // qemu refuses a state saved with another count only once it has started loading it.
    if (d.saved.cpus != d.opts.own.at("--cpus")) {
        std::fprintf(stderr, "modem-device: --machine=%s: saved with other options: --cpus=%s\n",
                     d.machine_dir.c_str(), esc_text(d.saved.cpus).c_str());
        return false;
    }
    return true;
}

// Boots qemu on the image with the daemon under test, or starts it from the saved machine,
// which goes on from its hold; false once it has said why not.
bool start_qemu(Device &d)
{
    d.initrd = make_initrd(MODEM_DEVICE_IMAGE, d.opts.daemon_path, d.initrd_bytes);
    if (d.initrd < 0 || !prepare_machine(d))
        return false;
    int qemu_console = -1;
    int qemu_ctl = -1;
    int qemu_monitor = -1;
    if (socket_pair(d.console, qemu_console) && socket_pair(d.ctl, qemu_ctl) &&
        (d.save_dir.empty() || socket_pair(d.monitor, qemu_monitor)))
        d.qemu = spawn_device_qemu(d, qemu_console, qemu_ctl, qemu_monitor);
    for (const int fd : {qemu_console, qemu_ctl, qemu_monitor})
        if (fd >= 0)
            close(fd);
    if (d.qemu <= 0 || d.machine_dir.empty())
        return d.qemu > 0;
    // What the console said before the hold comes first, as it did at the boot.
    for (const ConsoleItem &item : d.saved.console)
        take_console_item(d, item);
    if (send_ctl(d, kGoLine))
        return true;
    std::fprintf(stderr, "modem-device: the guest's control port: %s\n", std::strerror(errno));
    return false;
}

// Once the guest holds: qemu saves the machine and ends, and the rest of the directory is
// written; the console must have said nothing since the hold, which no later run would tell.
int save_machine(Device &d)
{
    if (!d.held || !save_state(d.monitor, d.saved.state))
        return stop_qemu(d, 1);
    waitpid(d.qemu, nullptr, 0);
    d.qemu = -1;
    while (d.console >= 0)
        read_console(d);
    if (!d.after_hold.empty()) {
        std::fprintf(stderr, "modem-device: the console went on after the hold: %s\n",
                     esc_text(d.after_hold).c_str());
        return stop_qemu(d, 1);
    }
    return stop_qemu(d, write_machine(d.save_dir, d.initrd_bytes, d.saved) ? 0 : 1);
}

void serve(Device &d)
{
    while (d.console >= 0 && !d.held && !protocol::teardown_ready(d.loop)) {
        protocol::check_start_limit(d.loop);
        pollfd pfds[3] = {{d.console, POLLIN, 0},
                          {d.sigfd, POLLIN, 0},
                          {protocol::stdin_to_poll(d.loop), POLLIN, 0}};
        if (poll(pfds, 3, protocol::loop_timeout_ms(d.loop, 100)) < 0 && errno != EINTR)
            break;
        if (pfds[0].revents != 0)
            read_console(d);
        if (pfds[1].revents != 0)
            reap_qemu(d);
        if (pfds[2].revents != 0)
            protocol::read_commands(d.loop);
    }
}

int run(Device &d)
{
    if (common::find_in_path(kQemu).empty())
        return cannot_run(std::string(kQemu) + " not on PATH");
    if (access(MODEM_DEVICE_KERNEL, R_OK) != 0 || access(MODEM_DEVICE_IMAGE, R_OK) != 0)
        return cannot_run("the kernel or the device image is not built: " +
                          std::string(MODEM_DEVICE_KERNEL) + ", " + MODEM_DEVICE_IMAGE);
    d.sigfd = common::blocked_signals_fd({SIGCHLD, SIGTERM, SIGINT, SIGHUP});
    if (d.sigfd < 0)
        return cannot_run(std::string("signalfd: ") + std::strerror(errno));
    d.splitter.token = device::new_frame_token();
    if (d.splitter.token.empty()) {
        std::fprintf(stderr, "modem-device: getrandom: %s\n", std::strerror(errno));
        return stop_qemu(d, 1);
    }
    if (!start_qemu(d))
        return stop_qemu(d, 1);
    serve(d);
    if (!d.save_dir.empty())
        return save_machine(d);
    // The console closed under the loop: qemu has gone, whether or not it is reaped yet.
    if (!d.loop.quitting && !protocol::device_up(d.loop))
        d.loop.failed = true;
    return stop_qemu(d, 0);
}

} // namespace

} // namespace rig::device

int main(int argc, char **argv)
{
    rig::device::Device device;
    const rig::protocol::DeviceTraits &traits = rig::protocol::booted_device();
    const rig::options::ParseResult parsed =
        rig::options::parse_command_line(argc, argv, traits, device.opts);
    if (parsed.status != rig::options::ParseStatus::Ok)
        return rig::options::tell_parse_failure(parsed, traits);
    device.save_dir = device.opts.own.at("--save-machine");
    device.machine_dir = device.opts.own.at("--machine");
    if (!device.save_dir.empty() && !device.machine_dir.empty()) {
        std::fprintf(stderr,
                     "modem-device: --save-machine and --machine: one or the other (see --help)\n");
        return rig::protocol::kUsageError;
    }
    rig::protocol::events_init(device.opts.interactive);
    device.loop.commands.typed = device.opts.interactive;
    device.loop.daemon_needed = device.opts.own.at("--init") != "none";
    device.loop.check_kmsg = device.opts.kmsg == rig::options::KmsgMode::Missing;
    if (device.opts.start_limit_s > 0)
        device.loop.start_limit_usec = int64_t{device.opts.start_limit_s} * 1000000;
    device.loop.carry_out = [&device](const std::string &text) {
        return rig::device::carry_out(device, text);
    };
    return rig::device::run(device);
}
