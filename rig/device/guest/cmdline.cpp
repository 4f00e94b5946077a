// SPDX-License-Identifier: BSD-3-Clause
#include "cmdline.h"

#include "common/services.h"
#include "device/console/console_frame.h"
#include "protocol/names.h"
#include "protocol/options.h"

#include <algorithm>
#include <set>

namespace rig::device {

namespace {

constexpr std::string_view kNoServiceOption = "modem.no_service=";
constexpr std::string_view kThreadsMaxOption = "modem.threads_max=";
constexpr std::string_view kAttrAbsent = "modem.attr=absent";

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::vector<std::string_view> split_on(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> parts;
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

// The rest of the first word that starts with OPTION; FOUND says whether one does.
std::string_view first_value(std::string_view cmdline, std::string_view option, bool &found)
{
    const std::vector<std::string_view> words = split_on(cmdline, " \t\n");
    const auto word = std::find_if(words.begin(), words.end(),
                                   [option](std::string_view w) { return starts_with(w, option); });
    found = word != words.end();
    return found ? word->substr(option.size()) : "";
}

} // namespace

std::vector<std::string> services_wanted_by(std::string_view cmdline)
{
    std::set<std::string_view> left_out;
    for (std::string_view word : split_on(cmdline, " \t\n"))
        if (starts_with(word, kNoServiceOption))
            for (std::string_view name : split_on(word.substr(kNoServiceOption.size()), ","))
                left_out.insert(name);
    std::vector<std::string> wanted;
    for (const char *name : common::kServiceNames)
        if (left_out.count(name) == 0)
            wanted.emplace_back(name);
    return wanted;
}

// The first one counts, as in the shell's reading of the options; the host's parser gives
// the same range.
int threads_max_of(std::string_view cmdline)
{
    bool found = false;
    const std::string_view digits = first_value(cmdline, kThreadsMaxOption, found);
    if (!found)
        return 0;
    const int limit = protocol::decimal_number(digits);
    return limit >= 1 && limit <= protocol::kThreadsMaxMost ? limit : -1;
}

std::string frame_token_of(std::string_view cmdline)
{
    bool found = false;
    return std::string(first_value(cmdline, device::kFrameTokenOption, found));
}

bool attr_present_by(std::string_view cmdline)
{
    const std::vector<std::string_view> words = split_on(cmdline, " \t\n");
    return std::find(words.begin(), words.end(), kAttrAbsent) == words.end();
}

} // namespace rig::device
