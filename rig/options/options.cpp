// SPDX-License-Identifier: BSD-3-Clause
#include "options.h"

#include "common/names.h"
#include "common/path_search.h"
#include "common/services.h"
#include "protocol/device_loop.h"
#include "protocol/exit_status.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace rig::options {

using protocol::cannot_run;
using protocol::DeviceTraits;
using protocol::kUsageError;
using protocol::OwnOption;

namespace {

struct KmsgForm {
    const char *value;
    KmsgMode mode;
};

constexpr KmsgForm kKmsgForms[] = {{"fuse", KmsgMode::Fuse},
                                   {"missing", KmsgMode::Missing},
                                   {"refuse", KmsgMode::Refuse},
                                   {"real", KmsgMode::Real}};

ParseResult usage(const std::string &message)
{
    return {ParseStatus::Usage, message};
}

ParseResult cannot(const std::string &what, const char *why)
{
    return {ParseStatus::CannotRun, what + ": " + why};
}

bool known_service(const std::string &name)
{
    return std::any_of(std::begin(common::kServiceNames), std::end(common::kServiceNames),
                       [&name](const char *service) { return name == service; });
}

// "--NAME=VALUE" gives VALUE for NAME; false for any other argument.
bool value_of(const std::string &arg, const std::string &name, std::string &value)
{
    const std::string prefix = name + "=";
    if (arg.rfind(prefix, 0) != 0)
        return false;
    value = arg.substr(prefix.size());
    return true;
}

ParseResult parse_kmsg(const std::string &value, const DeviceTraits &traits, Options &opts)
{
    for (const KmsgForm &form : kKmsgForms) {
        if (value != form.value)
            continue;
        if (form.mode == KmsgMode::Refuse && traits.limits.kmsg_refuse != nullptr)
            return cannot("--kmsg=refuse", traits.limits.kmsg_refuse);
        opts.kmsg = form.mode;
        return {};
    }
    return usage("unknown option: --kmsg=" + value);
}

// TEXT as a whole number from 1 to MOST, digits only; 0 for any other text.
int number_up_to(std::string_view text, int most)
{
    const int n = common::decimal_number(text);
    return n >= 1 && n <= most ? n : 0;
}

std::string range_up_to(int most)
{
    return "a number from 1 to " + std::to_string(most);
}

ParseResult parse_start_limit(const std::string &value, Options &opts)
{
    opts.start_limit_s = number_up_to(value, kStartLimitMostSeconds);
    if (opts.start_limit_s == 0)
        return usage("--start-limit needs " + range_up_to(kStartLimitMostSeconds) + ": " + value);
    return {};
}

ParseResult parse_threads_max(const std::string &value, Options &opts)
{
    opts.threads_max = threads_max_of(value);
    if (opts.threads_max == 0)
        return usage("--threads-max needs " + threads_max_range() + ": " + value);
    return {};
}

ParseResult add_no_service(const std::string &name, Options &opts)
{
    if (!known_service(name))
        return usage("--no-service: no such service: " + name);
    opts.no_service.push_back(name);
    return {};
}

// One of the device's own options; Usage with an empty message when ARG is none of them.
ParseResult parse_own(const std::string &arg, const DeviceTraits &traits, Options &opts)
{
    for (const OwnOption &own : traits.own_options) {
        std::string value;
        if (!value_of(arg, own.name, value))
            continue;
        if (own.values.empty() && value.empty())
            return usage(own.name + " needs a " + own.value_name);
        if (!own.values.empty() &&
            std::find(own.values.begin(), own.values.end(), value) == own.values.end())
            return usage(own.name + ": not one of its values: " + value);
        opts.own[own.name] = value;
        return {};
    }
    return usage("unknown option: " + arg);
}

ParseResult parse_one(int argc, const char *const *argv, int &i, const DeviceTraits &traits,
                      Options &opts)
{
    const std::string arg = argv[i];
    std::string value;
    if (arg == "--attr=fuse" || arg == "--attr=absent")
        opts.attr_present = arg == "--attr=fuse";
    else if (value_of(arg, "--kmsg", value))
        return parse_kmsg(value, traits, opts);
    else if (arg == "--no-killall")
        opts.killall = false;
    else if (value_of(arg, "--no-service", value))
        return add_no_service(value, opts);
    else if (arg == "--no-service")
        return ++i == argc ? usage("--no-service needs a NAME") : add_no_service(argv[i], opts);
    else if (value_of(arg, "--threads-max", value))
        return parse_threads_max(value, opts);
    else if (value_of(arg, "--start-limit", value))
        return parse_start_limit(value, opts);
    else if (arg == "--interactive")
        opts.interactive = true;
    else
        return parse_own(arg, traits, opts);
    return {};
}

} // namespace

int threads_max_of(std::string_view text)
{
    return number_up_to(text, kThreadsMaxMost);
}

std::string threads_max_range()
{
    return range_up_to(kThreadsMaxMost);
}

void set_own_defaults(const DeviceTraits &traits, Options &opts)
{
    for (const OwnOption &own : traits.own_options)
        opts.own[own.name] = own.values.empty() ? "" : own.values.front();
}

// Whatever the order of the options, a usage error outranks what the device cannot do.
ParseResult parse_options(int argc, const char *const *argv, const DeviceTraits &traits,
                          Options &opts)
{
    set_own_defaults(traits, opts);
    ParseResult cannot_do;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return {ParseStatus::Help, ""};
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.rfind("--", 0) != 0)
            break;
        ParseResult result = parse_one(argc, argv, i, traits, opts);
        if (result.status == ParseStatus::Usage)
            return result;
        if (cannot_do.status == ParseStatus::Ok)
            cannot_do = std::move(result);
    }
    for (; i < argc; ++i)
        opts.command.emplace_back(argv[i]);
    if (opts.command.empty())
        return usage("no daemon " + traits.command_name + " after --");
    if (opts.command.size() > 1 && traits.limits.daemon_args != nullptr &&
        cannot_do.status == ParseStatus::Ok)
        return cannot(traits.command_name + " with arguments", traits.limits.daemon_args);
    return cannot_do;
}

ParseResult find_daemon(const DeviceTraits &traits, Options &opts)
{
    const std::string &name = opts.command.front();
    opts.daemon_path = common::find_in_path(name);
    if (opts.daemon_path.empty())
        return usage(traits.command_name + " " + name + ": not found on PATH");
    struct stat st {};
    if (stat(opts.daemon_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        access(opts.daemon_path.c_str(), X_OK) != 0)
        return usage(traits.command_name + " " + name + ": not an executable file");
    return {};
}

ParseResult parse_command_line(int argc, const char *const *argv, const DeviceTraits &traits,
                               Options &opts)
{
    ParseResult result = parse_options(argc, argv, traits, opts);
    if (result.status != ParseStatus::Ok && result.status != ParseStatus::CannotRun)
        return result;
    ParseResult found = find_daemon(traits, opts);
    return found.status != ParseStatus::Ok ? found : result;
}

std::vector<std::string> services_to_run(const Options &opts)
{
    std::vector<std::string> services;
    for (const char *name : common::kServiceNames)
        if (std::find(opts.no_service.begin(), opts.no_service.end(), name) ==
            opts.no_service.end())
            services.emplace_back(name);
    return services;
}

std::string usage_text(const DeviceTraits &traits)
{
    std::string text = "usage: " + traits.program + " [options] -- " + traits.command_name +
                       (traits.limits.daemon_args == nullptr ? " [ARGS...]\n" : "\n");
    text += "  --attr=fuse|absent            tavo_state served by the device, or missing\n"
            "  --kmsg=fuse|missing|refuse|real  what /dev/kmsg is\n"
            "  --no-killall                  no killall on the daemon's PATH\n"
            "  --no-service NAME             do not run that stand-in service (repeatable)\n"
            "  --threads-max=N               limit the daemon's tasks to N (" +
            threads_max_range() + ")\n" +
            "  --start-limit=S               give up on the device's start after S seconds (" +
            range_up_to(kStartLimitMostSeconds) + ", " +
            std::to_string(protocol::kStartLimitUsec / 1000000) + " without it)\n" +
            "  --interactive                 readable events and a report> prompt\n";
    for (const OwnOption &own : traits.own_options) {
        std::string values = own.value_name;
        for (const std::string &value : own.values)
            values += (values.empty() ? "" : "|") + value;
        text += "  " + own.name + "=" + values + "  " + own.help + "\n";
    }
    return text + "Commands on stdin and events on stdout: see PROTOCOL.md.\n";
}

int tell_parse_failure(const ParseResult &result, const DeviceTraits &traits)
{
    if (result.status == ParseStatus::Help) {
        std::fputs(usage_text(traits).c_str(), stdout);
        return 0;
    }
    if (result.status == ParseStatus::CannotRun) {
        return cannot_run(traits.program, result.message);
    }
    std::fprintf(stderr, "%s: %s (see --help)\n", traits.program.c_str(), result.message.c_str());
    return kUsageError;
}

} // namespace rig::options
