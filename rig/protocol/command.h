// SPDX-License-Identifier: BSD-3-Clause
// A command line of the control protocol, parsed.
#pragma once

#include <string>
#include <string_view>

namespace modem_sim {

enum class Verb {
    Post,
    PostError,
    PostEmpty,
    Kmsg,
    RestartServices,
    Signal,
    Ping,
    Quit,
    Waiting,
    Queued,
    Run,
};

struct Command {
    Verb verb = Verb::Ping;
    std::string bytes; // post's report, run's shell command: unescaped
    int number = 0;    // post-error's errno, signal's signal
    bool refuse = false;
};

// The command's first word, as it starts its ok payload and its error text.
const char *verb_word(Verb verb);

// Parses one line (a trailing "\r" is dropped); on failure sets why to the error's text, unescaped.
bool parse_command(std::string_view line, Command &command, std::string &why);

} // namespace modem_sim
