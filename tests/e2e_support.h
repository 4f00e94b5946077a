// SPDX-License-Identifier: BSD-3-Clause
// What the end-to-end tests share: the device the shipped daemon runs on (the simulator, or the
// booted aarch64 system with --device=PATH, which speaks the same protocol), and readings of its
// event stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"

namespace e2e {

using namespace std::chrono_literals;

// The daemon's command line (a binary, or an emulator and a binary), from our own arguments.
extern std::vector<std::string> daemon_command;
// The device's program, and whether it is the booted device.
extern std::string device_path;
extern bool on_device;
// Options every start of the booted device gets, such as its number of CPUs.
extern std::vector<std::string> device_options;

bool emulated();

// Generous enough for the emulated binary on a loaded machine.
constexpr rig::client::Timeout kStepTimeout = 10s;

// A device running the daemon, with these options before the daemon's command line. The booted
// device starts from the machine saved for these options (saved_machines.h): the machine a boot
// gives at the guest's hold, before the services start, without the boot's seconds.
std::unique_ptr<rig::client::DeviceClient> start_device(const std::vector<std::string> &options);
// The same, booted: for a case that tests what the boot itself does.
std::unique_ptr<rig::client::DeviceClient> boot_device(const std::vector<std::string> &options);

// Starts the device (HOW: start_device or boot_device) and skips the test, with the device's
// reason, where it cannot run.
#define STARTED_DEVICE(device, how, ...)                                                           \
    auto device = e2e::how({__VA_ARGS__});                                                         \
    if (device->skipped())                                                                         \
        GTEST_SKIP() << device->skip_reason();                                                     \
    ASSERT_TRUE(device->ready()) << device->device_stderr()
#define START_DEVICE(device, ...) STARTED_DEVICE(device, start_device, __VA_ARGS__)
#define BOOT_DEVICE(device, ...) STARTED_DEVICE(device, boot_device, __VA_ARGS__)

// What only the booted device can show: a real kernel, a real init, a real kernel log.
#define DEVICE_ONLY(why)                                                                           \
    if (!e2e::on_device)                                                                           \
    GTEST_SKIP() << "needs the booted device: " << why

// What the daemon wrote on standard error between two points of the event stream.
std::string stderr_between(const rig::client::DeviceClient &device, size_t from, size_t to);
std::vector<rig::client::Event> events_between(const rig::client::DeviceClient &device,
                                               const std::string &kind, size_t from, size_t to);

// Runs a shell command on the booted device; its exit status and what it printed.
std::pair<int, std::string> device_run(rig::client::DeviceClient &device,
                                       const std::string &command);

// The kernel's default level, which a record written without a "<N>" prefix gets.
int default_log_level(rig::client::DeviceClient &device);

// Whether the stream shows the daemon's lines and the agent's events in the one order they
// happened in: on the simulator, and on a booted device of one CPU, where the agent at its
// real-time priority writes each event before the daemon can write its next line. On more CPUs
// each stream keeps its own order, and a line comes before every event that happened after it.
bool one_order();

// Expects the stream to show these events in the order they happened in (a line when the daemon
// wrote it, an agent's event when its source had it). Where one_order() is false, only the pairs
// whose order holds there: a daemon line and anything after it, and two events of one source of
// the agent (the driver, the kernel log, the stand-ins' datagrams, the process events).
void expect_shown_in_order(const std::vector<rig::client::Event> &happened);

// Where one pass of the watcher shows, from the report posted when the stream held POSTED
// events to the watcher's next read, as next_read gave it just now.
struct PassWindow {
    size_t lines_from; // the daemon's lines of the pass: [lines_from, lines_to)
    size_t lines_to;
    size_t events_from; // the agent's events the pass caused: [events_from, events_to)
    size_t events_to;
};
// In one order the pass runs from SERVED to NEXT. Otherwise its lines may come before SERVED, but
// not before what the host had seen when it posted the report; and its events may come after
// NEXT, but not after the answer to next_read's command.
PassWindow pass_window(const rig::client::DeviceClient &device, size_t posted,
                       const rig::client::Event &served, const rig::client::Event &next);

// The daemon's next read from FROM on, once the device has told all that came before it: on more
// than one CPU the booted device's agent may tell the read before what came just ahead of it,
// such as the pass's kernel log record.
std::optional<rig::client::Event> next_read(rig::client::DeviceClient &device, size_t from);
// The daemon's next read after EVENT, which came from another of the agent's sources: where the
// stream keeps no one order the read may be told first, so it is looked for from MARK, taken
// before what led to both.
std::optional<rig::client::Event> next_read_after(rig::client::DeviceClient &device,
                                                  const rig::client::Event &event, size_t mark);
// The first read, once the starter's trace is out too: nothing orders the two threads' first
// lines, and the passes are compared line by line.
std::optional<rig::client::Event> first_read(rig::client::DeviceClient &device);

} // namespace e2e
