// SPDX-License-Identifier: BSD-3-Clause
#include "cmdline.h"

#include "common/names.h"
#include "common/services.h"
#include "device/console/console_frame.h"
#include "device/console/hold.h"
#include "options/options.h"

#include <algorithm>
#include <optional>
#include <set>

namespace rig::device {

namespace {

// Each ends in '='; without it, a bare word, it is the value "1".
constexpr std::string_view kInitOption = "modem.init=";
constexpr std::string_view kAttrOption = "modem.attr=";
constexpr std::string_view kKmsgOption = "modem.kmsg=";
constexpr std::string_view kNoKillallOption = "modem.no_killall=";
constexpr std::string_view kNoServiceOption = "modem.no_service=";
constexpr std::string_view kThreadsMaxOption = "modem.threads_max=";

using Words = std::vector<std::string_view>;

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

Words split_on(std::string_view text, std::string_view separators)
{
    Words parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The value of the first word that is OPTION or its bare name; none if no word is.
std::optional<std::string_view> first_value(const Words &words, std::string_view option)
{
    const std::string_view bare = option.substr(0, option.size() - 1);
    for (std::string_view word : words) {
        if (word == bare)
            return "1";
        if (starts_with(word, option))
            return word.substr(option.size());
    }
    return std::nullopt;
}

std::string_view value_or(const Words &words, std::string_view option, std::string_view fallback)
{
    return first_value(words, option).value_or(fallback);
}

std::vector<std::string> services_wanted(const Words &words)
{
    std::set<std::string_view> left_out;
    for (std::string_view word : words)
        if (starts_with(word, kNoServiceOption))
            for (std::string_view name : split_on(word.substr(kNoServiceOption.size()), ","))
                left_out.insert(name);
    std::vector<std::string> wanted;
    for (const char *name : common::kServiceNames)
        if (left_out.count(name) == 0)
            wanted.emplace_back(name);
    return wanted;
}

// The host's parser gives the same range.
int threads_max(const Words &words)
{
    const std::optional<std::string_view> digits = first_value(words, kThreadsMaxOption);
    if (!digits)
        return 0;
    const int limit = common::decimal_number(*digits);
    return limit >= 1 && limit <= options::kThreadsMaxMost ? limit : -1;
}

std::string shell_quoted(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string yes_no(bool yes)
{
    return yes ? "yes" : "no";
}

} // namespace

GuestOptions guest_options(std::string_view cmdline)
{
    const Words words = split_on(cmdline, " \t\n");
    GuestOptions opts;
    opts.init = value_or(words, kInitOption, opts.init);
    opts.attr_present = value_or(words, kAttrOption, "present") != "absent";
    opts.kmsg_missing = value_or(words, kKmsgOption, "present") == "missing";
    opts.killall = value_or(words, kNoKillallOption, "0") == "0";
    opts.services = services_wanted(words);
    opts.threads_max = threads_max(words);
    opts.frame_token = value_or(words, kFrameTokenOption, "");
    opts.hold = value_or(words, kHoldOption, "0") != "0";
    return opts;
}

std::string shell_options(const GuestOptions &opts)
{
    return "MODEM_INIT=" + shell_quoted(opts.init) + "\n" +
           "MODEM_LOAD_DRIVER=" + yes_no(opts.attr_present) + "\n" +
           "MODEM_REMOVE_KMSG=" + yes_no(opts.kmsg_missing) + "\n" +
           "MODEM_REMOVE_KILLALL=" + yes_no(!opts.killall) + "\n";
}

} // namespace rig::device
