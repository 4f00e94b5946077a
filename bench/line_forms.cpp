// SPDX-License-Identifier: BSD-3-Clause
#include "line_forms.h"

#include <cstdlib>
#include <regex>
#include <vector>

#include "daemon_patterns.h"

namespace bench {

namespace {

namespace out = daemon_output;

// Sorts one line of standard error into a form by trying a list of regular expressions in order
// and taking the first that matches the whole line. The patterns are built from the daemon_output
// texts and compiled on first use, then shared by later calls. A buffer trace that runs over
// several lines begins with the open form, and ends_buffer recognises its last line by the same
// read-size ending.
struct LineForm {
    Form form;
    std::regex pattern;
};

const std::string &read_size_pattern()
{
    static const std::string kPattern = out::literal(out::kReadSize) + "-?[0-9]+";
    return kPattern;
}

// Most frequent first.
const std::vector<LineForm> &line_forms()
{
    const auto make = [](const std::string &pattern) {
        return std::regex(pattern, std::regex::ECMAScript | std::regex::optimize);
    };
    const auto watcher = [](const std::string &message) {
        return out::trace_pattern(out::literal(out::kWatcher), message);
    };
    const auto recovery = [](const std::string &message) {
        return out::trace_pattern(out::literal(out::kRecovery), message);
    };
    const std::string buffer = out::literal(out::kGotBuffer) + ".*";
    // buffer_whole must stay ahead of buffer_open, whose trailing .* also matches a line that
    // already has its read size.
    static const std::vector<LineForm> kForms = {
        {Form::now_to_read, make(out::exact_trace(out::kWatcher, out::kNowToRead))},
        {Form::buffer_whole, make(watcher(buffer + read_size_pattern()))},
        {Form::buffer_open, make(watcher(buffer))},
        {Form::resart, make(recovery(out::literal(out::kResart) + "(-?[0-9]+)"))},
        {Form::stop, make(out::exact_trace(out::kRecovery, out::kStopServices))},
        {Form::starter, make(out::exact_trace(out::kStarter, out::kThreadStarted))},
        // busybox killall finding nothing to kill; dash or busybox sh finding no killall at all.
        {Form::no_process, make(out::no_process_killed(out::any_of(out::killed_services())))},
        {Form::not_found, make("sh: ([1-9][0-9]*: )?" + out::literal(out::kKillallNotFound))},
    };
    return kForms;
}

} // namespace

Form line_form(const std::string &line, long &value)
{
    std::smatch match;
    for (const LineForm &candidate : line_forms()) {
        if (!std::regex_match(line, match, candidate.pattern))
            continue;
        // The number must stay the first capturing group in the pattern. For other forms value is
        // left untouched, so a caller may read it only after resart.
        if (candidate.form == Form::resart)
            value = std::strtol(match[1].str().c_str(), nullptr, 10);
        return candidate.form;
    }
    return Form::unknown;
}

bool ends_buffer(const std::string &line)
{
    static const std::regex kPattern(".*" + read_size_pattern(), std::regex::optimize);
    return std::regex_match(line, kPattern);
}

} // namespace bench
