// SPDX-License-Identifier: BSD-3-Clause
#include "cmdline.h"

#include "standins/report.h"

#include <set>

namespace modem_device {

namespace {

constexpr std::string_view kNoServiceOption = "modem.no_service=";
constexpr std::string_view kThreadsMaxOption = "modem.threads_max=";
constexpr size_t kThreadsMaxDigits = 5;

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

} // namespace

std::vector<std::string> services_wanted_by(std::string_view cmdline)
{
    std::set<std::string_view> left_out;
    for (std::string_view word : split_on(cmdline, " \t\n"))
        if (starts_with(word, kNoServiceOption))
            for (std::string_view name : split_on(word.substr(kNoServiceOption.size()), ","))
                left_out.insert(name);
    std::vector<std::string> wanted;
    for (const char *name : modem_sim::kServiceNames)
        if (left_out.count(name) == 0)
            wanted.emplace_back(name);
    return wanted;
}

// The first one counts, as in the shell's reading of the options.
int threads_max_of(std::string_view cmdline)
{
    for (std::string_view word : split_on(cmdline, " \t\n")) {
        if (!starts_with(word, kThreadsMaxOption))
            continue;
        std::string_view digits = word.substr(kThreadsMaxOption.size());
        if (digits.size() > kThreadsMaxDigits)
            return -1;
        int limit = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return -1;
            limit = limit * 10 + (c - '0');
        }
        return limit == 0 ? -1 : limit;
    }
    return 0;
}

} // namespace modem_device
