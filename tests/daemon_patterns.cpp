// SPDX-License-Identifier: BSD-3-Clause
#include "daemon_patterns.h"

#include <regex>

namespace daemon_output {

namespace {

// Matches a decimal number with no leading zero, so "0" and "042" do not match.
constexpr const char kSourceLinePattern[] = "[1-9][0-9]*";

} // namespace

std::string literal(const std::string &text)
{
    static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
    // In the replacement, $& stands for the matched character, so "a.b" becomes "a\.b".
    return std::regex_replace(text, kSpecial, R"(\$&)");
}

std::string any_of(const std::vector<std::string> &texts)
{
    std::string pattern = "(?:";
    // The opening "(?:" is three characters long, so a longer pattern already holds a text and
    // needs the bar first. An empty list gives "(?:)", which matches the empty string.
    for (const std::string &text : texts)
        pattern += (pattern.size() > 3 ? "|" : "") + literal(text);
    return pattern + ")";
}

std::string trace_pattern(const std::string &function_pattern, const std::string &message_pattern)
{
    // The groups keep a bar inside either pattern from splitting the whole line into alternatives.
    return literal(kTraceFunc) + "(?:" + function_pattern + ")" + literal(kTraceLine) +
           kSourceLinePattern + literal(kTraceMessage) + "(?:" + message_pattern + ")";
}

std::string exact_trace(const std::string &function, const std::string &message)
{
    return trace_pattern(literal(function), literal(message));
}

std::string kmsg_record(long restart)
{
    return kKmsgRecordPrefix + std::to_string(restart) + "\n";
}

std::vector<std::vector<std::string>> recovery_command_words()
{
    std::vector<std::vector<std::string>> words;
    for (const RecoveryCommand &command : kRecoveryCommands) {
        const std::string program = command.program;
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps all of "killall".
        words.push_back({program.substr(program.rfind('/') + 1), command.argument});
    }
    return words;
}

std::vector<std::string> killed_services()
{
    std::vector<std::string> services;
    for (unsigned i = 0; i < kKilledServiceCount; ++i)
        services.emplace_back(kRecoveryCommands[i].argument);
    return services;
}

std::string no_process_killed(const std::string &service_pattern)
{
    // The pattern goes in unescaped, so that an any_of() group works here.
    return literal(kKillall) + ": (?:" + service_pattern + "): no process killed";
}

} // namespace daemon_output
