// SPDX-License-Identifier: BSD-3-Clause
#include "cmdline.h"

#include "report.h"

#include <set>

namespace modem_device {

namespace {

// Works out which services to start: the modem_sim::kServiceNames entries, in that table's order,
// minus those a command line word leaves out.
constexpr std::string_view kNoServiceOption = "modem.no_service=";

std::vector<std::string_view> split_on(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = text.size();
        // Empty pieces are dropped, so "a,,b" gives "a" and "b", and repeated blanks give no
        // words.
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

std::vector<std::string> services_wanted_by(std::string_view cmdline)
{
    // Repeated options add up, and a name not in the table has no effect. The views point into
    // cmdline.
    std::set<std::string_view> left_out;
    for (std::string_view word : split_on(cmdline, " \t\n"))
        if (word.substr(0, kNoServiceOption.size()) == kNoServiceOption)
            for (std::string_view name : split_on(word.substr(kNoServiceOption.size()), ","))
                left_out.insert(name);
    std::vector<std::string> wanted;
    for (const char *name : modem_sim::kServiceNames)
        if (left_out.count(name) == 0)
            wanted.emplace_back(name);
    return wanted;
}

} // namespace modem_device
