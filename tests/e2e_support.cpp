// SPDX-License-Identifier: BSD-3-Clause
#include "e2e_support.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "daemon_patterns.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "saved_machines.h"
#include "skip_status.h"

namespace e2e {

namespace kind = rig::protocol::kind;
using rig::client::DeviceClient;
using rig::client::Event;

std::vector<std::string> daemon_command;
std::string device_path = DEFAULT_DEVICE_PATH;
bool on_device = false;
std::vector<std::string> device_options;

namespace {

// The booted device's kernel and init come first; emulated on a loaded 2-core machine.
constexpr rig::client::Timeout kBootTimeout = 90s;
constexpr rig::client::Timeout kSimStartTimeout = 10s;

constexpr const char kCpusOption[] = "--cpus=";
// What modem-device gives without the option.
constexpr int kDefaultCpus = 1;

// The booted device's machines, one for each set of options the cases start it with.
saved_machines::SavedMachines *machines = nullptr;

// The agent's sources, each a queue that keeps its order, by the kinds of event each gives.
const std::vector<std::vector<std::string>> kAgentSources = {
    {kind::kRead, kind::kReadServed, kind::kReadInterrupted},
    {kind::kKmsgLevel, kind::kKmsg},
    {kind::kServiceStart, kind::kFds, kind::kCmdStart, kind::kCmdEnd, kind::kVoiceStart},
    {kind::kServiceEnd, kind::kVoiceEnd, kind::kDaemonStart, kind::kDaemonExit},
};

std::optional<size_t> agent_source(const std::string &event_kind)
{
    for (size_t source = 0; source < kAgentSources.size(); ++source)
        if (std::find(kAgentSources[source].begin(), kAgentSources[source].end(), event_kind) !=
            kAgentSources[source].end())
            return source;
    return std::nullopt;
}

bool order_holds(const Event &first, const Event &then)
{
    if (one_order() || first.kind == kind::kStderr)
        return true;
    const std::optional<size_t> source = agent_source(first.kind);
    return then.kind != kind::kStderr && source && source == agent_source(then.kind);
}

// The number of CPUs the booted device was given, by the last --cpus option.
int device_cpus()
{
    const auto option =
        std::find_if(device_options.rbegin(), device_options.rend(),
                     [](const std::string &word) { return word.rfind(kCpusOption, 0) == 0; });
    return option == device_options.rend() ? kDefaultCpus
                                           : std::stoi(option->substr(sizeof kCpusOption - 1));
}

} // namespace

bool emulated()
{
    // One word is the daemon alone; a second means that an emulator comes before it.
    return daemon_command.size() > 1;
}

namespace {

// The device with OPTIONS, the device's own first, as they are.
std::unique_ptr<DeviceClient> device_with(std::vector<std::string> options)
{
    options.emplace_back("--");
    options.insert(options.end(), daemon_command.begin(), daemon_command.end());
    return std::make_unique<DeviceClient>(device_path, options,
                                          on_device ? kBootTimeout : kSimStartTimeout);
}

std::vector<std::string> with_device_options(const std::vector<std::string> &options)
{
    std::vector<std::string> all = device_options;
    all.insert(all.end(), options.begin(), options.end());
    return all;
}

} // namespace

std::unique_ptr<DeviceClient> start_device(const std::vector<std::string> &options)
{
    const std::vector<std::string> all = with_device_options(options);
    return device_with(machines == nullptr ? all : machines->start_options(all));
}

std::unique_ptr<DeviceClient> boot_device(const std::vector<std::string> &options)
{
    return device_with(with_device_options(options));
}

std::string stderr_between(const DeviceClient &device, size_t from, size_t to)
{
    std::string text;
    // The range is half open: from is included, to is not, and SIZE_MAX as to reads up to the
    // latest event. An event's text lacks its line end, which is put back here.
    for (const Event &event : device.events())
        if (event.index >= from && event.index < to && event.kind == kind::kStderr)
            text += event.text() + "\n";
    return text;
}

std::vector<Event> events_between(const DeviceClient &device, const std::string &kind, size_t from,
                                  size_t to)
{
    const std::vector<Event> all = device.events_of(kind);
    std::vector<Event> found;
    std::copy_if(all.begin(), all.end(), std::back_inserter(found),
                 [&](const Event &event) { return event.index >= from && event.index < to; });
    return found;
}

std::pair<int, std::string> device_run(DeviceClient &device, const std::string &command)
{
    const rig::client::CommandResult result =
        device.command("run " + rig::protocol::esc_text(command), kStepTimeout);
    const std::vector<std::string> words = rig::protocol::split_words(result.message);
    // A usable reply is "run <status> <output>". Otherwise the status is -1 and the text is the
    // raw reply, so a caller that prints it on failure shows the reason.
    if (!result.ok || words.size() < 2 || words[0] != "run")
        return {-1, result.message};
    // Finds the second blank: in "run 0 abc" the blanks are at 3 and 5, and the output starts at
    // 6. A reply without a second blank means that the command printed nothing.
    const size_t output = result.message.find(' ', result.message.find(' ') + 1);
    std::string text;
    std::string err;
    rig::protocol::unescape(output == std::string::npos ? "" : result.message.substr(output + 1),
                            text, err);
    return {std::stoi(words[1]), text};
}

int default_log_level(DeviceClient &device)
{
    int level = -1;
    // The file holds several levels and the default one is second, so the first is read and
    // overwritten: "7 4 1 7" gives 4. If the local file cannot be opened, level stays -1.
    if (on_device)
        std::istringstream(device_run(device, "cat /proc/sys/kernel/printk").second) >> level >>
            level;
    else
        std::ifstream("/proc/sys/kernel/printk") >> level >> level;
    return level;
}

bool one_order()
{
    return !on_device || device_cpus() == 1;
}

void expect_shown_in_order(const std::vector<Event> &happened)
{
    for (size_t i = 0; i < happened.size(); ++i)
        for (size_t j = i + 1; j < happened.size(); ++j) {
            if (order_holds(happened[i], happened[j])) {
                EXPECT_LT(happened[i].index, happened[j].index)
                    << happened[i].line << " shown after " << happened[j].line;
            }
        }
}

PassWindow pass_window(const DeviceClient &device, size_t posted, const Event &served,
                       const Event &next)
{
    if (one_order())
        return {served.index, next.index, served.index, next.index};
    return {posted, next.index, posted, device.mark()};
}

std::optional<Event> next_read(DeviceClient &device, size_t from)
{
    std::optional<Event> read = device.wait_for(kind::kRead, nullptr, kStepTimeout, from);
    // The booted device's agent answers a command only once it has told what was there to
    // tell when the command came.
    if (read && !device.command("ping").ok)
        return std::nullopt;
    return read;
}

std::optional<Event> next_read_after(DeviceClient &device, const Event &event, size_t mark)
{
    return next_read(device, one_order() ? event.index : mark);
}

std::optional<Event> first_read(DeviceClient &device)
{
    // regex_match must cover the event's whole text, so a line with anything before or after this
    // trace does not count.
    const std::regex started(
        daemon_output::exact_trace(daemon_output::kStarter, daemon_output::kThreadStarted));
    if (!device.wait_for(
            kind::kStderr, [&](const Event &e) { return std::regex_match(e.text(), started); },
            kStepTimeout))
        return std::nullopt;
    // Searches from the start of the stream, as the read may have been recorded before the
    // starter's trace.
    return next_read(device, 0);
}

} // namespace e2e

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing runs no case: it needs no daemon.
    if (argc < 2 && !GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr, "usage: e2e_test [gtest options] [--device=MODEM_DEVICE "
                             "[DEVICE_OPTION...]] DAEMON | EMULATOR DAEMON\n");
        return 2;
    }
    int first = 1;
    const std::string device_flag = "--device=";
    if (argc > 2 && std::string(argv[1]).rfind(device_flag, 0) == 0) {
        e2e::device_path = argv[1] + device_flag.size();
        e2e::on_device = true;
        // The daemon's command line never starts with "--": what does is the device's.
        for (first = 2; first < argc - 1 && std::string(argv[first]).rfind("--", 0) == 0; ++first)
            e2e::device_options.emplace_back(argv[first]);
    }
    e2e::daemon_command.assign(argv + first, argv + argc);
    if (e2e::on_device) {
        e2e::machines = new saved_machines::SavedMachines(e2e::device_path, e2e::daemon_command,
                                                          "device-machines", e2e::kBootTimeout);
        testing::AddGlobalTestEnvironment(e2e::machines);
    }
    return skip_status::run_all_tests();
}
