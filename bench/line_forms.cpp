// SPDX-License-Identifier: BSD-3-Clause
#include "line_forms.h"

#include <cstdlib>
#include <regex>
#include <vector>

#include "daemon_patterns.h"

namespace bench {

namespace {

namespace out = daemon_output;

struct LineForm {
    Form form;
    std::regex pattern;
};

const std::string &read_size_pattern()
{
    static const std::string pattern = out::literal(out::read_size) + "-?[0-9]+";
    return pattern;
}

// Most frequent first.
const std::vector<LineForm> &line_forms()
{
    const auto make = [](const std::string &pattern) {
        return std::regex(pattern, std::regex::ECMAScript | std::regex::optimize);
    };
    const auto watcher = [](const std::string &message) {
        return out::trace_pattern(out::literal(out::watcher), message);
    };
    const auto recovery = [](const std::string &message) {
        return out::trace_pattern(out::literal(out::recovery), message);
    };
    const std::string buffer = out::literal(out::got_buffer) + ".*";
    static const std::vector<LineForm> forms = {
        {Form::now_to_read, make(out::exact_trace(out::watcher, out::now_to_read))},
        {Form::buffer_whole, make(watcher(buffer + read_size_pattern()))},
        {Form::buffer_open, make(watcher(buffer))},
        {Form::resart, make(recovery(out::literal(out::resart) + "(-?[0-9]+)"))},
        {Form::stop, make(out::exact_trace(out::recovery, out::stop_services))},
        {Form::starter, make(out::exact_trace(out::starter, out::thread_started))},
        // busybox killall finding nothing to kill; dash or busybox sh finding no killall at all.
        {Form::no_process, make(out::no_process_killed(out::any_of(out::killed_services())))},
        {Form::not_found, make("sh: ([1-9][0-9]*: )?" + out::literal(out::killall_not_found))},
    };
    return forms;
}

} // namespace

Form line_form(const std::string &line, long &value)
{
    std::smatch match;
    for (const LineForm &candidate : line_forms()) {
        if (!std::regex_match(line, match, candidate.pattern))
            continue;
        if (candidate.form == Form::resart)
            value = std::strtol(match[1].str().c_str(), nullptr, 10);
        return candidate.form;
    }
    return Form::unknown;
}

bool ends_buffer(const std::string &line)
{
    static const std::regex pattern(".*" + read_size_pattern(), std::regex::optimize);
    return std::regex_match(line, pattern);
}

} // namespace bench
