// SPDX-License-Identifier: BSD-3-Clause
#include "kernel_words.h"

#include <algorithm>

namespace rig::options {

namespace {

constexpr char kPrefix[] = "modem.";

struct KernelOption {
    const char *name; // the word's, after modem.
    // The value the host writes; "" for no word.
    std::string (*write)(const GuestBoot &boot);
    // Sets BOOT from a word's VALUE; what VALUE is not, or "".
    std::string (*read)(std::string_view value, GuestBoot &boot);
};

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ",") + name;
    return text;
}

std::vector<std::string> split_on(std::string_view text, std::string_view separators)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A flag (no_killall, hold) is set by any value but 0; attr and kmsg take their one other value
// than the default and read anything else as the default; only the task limit refuses a value.
constexpr KernelOption kTable[] = {
    {"init",
     [](const GuestBoot &b) {
         const auto init = b.options.own.find(kInitOption);
         return init == b.options.own.end() ? std::string() : init->second;
     },
     [](std::string_view value, GuestBoot &b) {
         b.options.own[kInitOption] = value;
         return std::string();
     }},
    {"attr", [](const GuestBoot &b) { return std::string(b.options.attr_present ? "" : "absent"); },
     [](std::string_view value, GuestBoot &b) {
         b.options.attr_present = value != "absent";
         return std::string();
     }},
    {"kmsg",
     [](const GuestBoot &b) {
         return std::string(b.options.kmsg == KmsgMode::Missing ? "missing" : "");
     },
     [](std::string_view value, GuestBoot &b) {
         b.options.kmsg = value == "missing" ? KmsgMode::Missing : KmsgMode::Fuse;
         return std::string();
     }},
    {"no_killall", [](const GuestBoot &b) { return std::string(b.options.killall ? "" : "1"); },
     [](std::string_view value, GuestBoot &b) {
         b.options.killall = value == "0";
         return std::string();
     }},
    {"no_service", [](const GuestBoot &b) { return joined(b.options.no_service); },
     [](std::string_view value, GuestBoot &b) {
         b.options.no_service = split_on(value, ",");
         return std::string();
     }},
    {"threads_max",
     [](const GuestBoot &b) {
         return b.options.threads_max > 0 ? std::to_string(b.options.threads_max) : std::string();
     },
     [](std::string_view value, GuestBoot &b) {
         const int limit = threads_max_of(value);
         if (limit == 0)
             return "not " + threads_max_range();
         b.options.threads_max = limit;
         return std::string();
     }},
    {"hold", [](const GuestBoot &b) { return std::string(b.hold ? "1" : ""); },
     [](std::string_view value, GuestBoot &b) {
         b.hold = value != "0";
         return std::string();
     }},
    {"frame", [](const GuestBoot &b) { return b.frame_token; },
     [](std::string_view value, GuestBoot &b) {
         b.frame_token = value;
         return std::string();
     }},
};

} // namespace

std::string kernel_words(const GuestBoot &boot)
{
    std::string words;
    for (const KernelOption &option : kTable) {
        const std::string value = option.write(boot);
        if (value.empty())
            continue;
        words += words.empty() ? "" : " ";
        words.append(kPrefix).append(option.name).append("=").append(value);
    }
    return words;
}

void read_kernel_words(std::string_view cmdline, GuestBoot &boot,
                       std::vector<std::string> &problems)
{
    const std::vector<std::string> words = split_on(cmdline, " \t\n");
    for (const KernelOption &option : kTable) {
        const std::string name = kPrefix + std::string(option.name);
        const auto word = std::find_if(words.begin(), words.end(), [&name](const std::string &w) {
            return w == name || w.rfind(name + "=", 0) == 0;
        });
        if (word == words.end())
            continue;
        const std::string problem =
            option.read(*word == name ? "1" : word->substr(name.size() + 1), boot);
        if (!problem.empty())
            problems.emplace_back(*word + ": ").append(problem);
    }
}

} // namespace rig::options
