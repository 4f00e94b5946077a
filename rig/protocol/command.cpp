// SPDX-License-Identifier: BSD-3-Clause
#include "command.h"

#include "escape.h"
#include "names.h"

#include <algorithm>
#include <iterator>

namespace modem_sim {

namespace {

struct VerbForm {
    const char *word;
    Verb verb;
    bool takes_arg;
};

constexpr VerbForm kVerbs[] = {
    {"post", Verb::Post, true},
    {"post-error", Verb::PostError, true},
    {"post-empty", Verb::PostEmpty, false},
    {"kmsg", Verb::Kmsg, true},
    {"restart-services", Verb::RestartServices, false},
    {"signal", Verb::Signal, true},
    {"ping", Verb::Ping, false},
    {"quit", Verb::Quit, false},
    {"waiting", Verb::Waiting, false},
    {"queued", Verb::Queued, false},
    {"run", Verb::Run, true},
};

const VerbForm *find_verb(std::string_view word, bool has_arg)
{
    const auto *form = std::find_if(std::begin(kVerbs), std::end(kVerbs), [&](const VerbForm &f) {
        return word == f.word && has_arg == f.takes_arg;
    });
    return form == std::end(kVerbs) ? nullptr : form;
}

// The argument of a verb that takes one, decoded; false with why set when it is not one.
bool parse_argument(std::string_view arg, Command &command, std::string &why)
{
    switch (command.verb) {
    case Verb::Post:
    case Verb::Run:
        return unescape(arg, command.bytes, why);
    case Verb::PostError:
        command.number = errno_from_name(arg);
        why = "unknown errno name: " + std::string(arg);
        return command.number > 0;
    case Verb::Signal:
        command.number = signal_from_name(arg);
        why = "unknown signal: " + std::string(arg);
        return command.number > 0;
    case Verb::Kmsg:
        command.refuse = arg == "refuse";
        return arg == "accept" || arg == "refuse";
    default:
        return true;
    }
}

} // namespace

const char *verb_word(Verb verb)
{
    const auto *form = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                                    [verb](const VerbForm &f) { return f.verb == verb; });
    return form == std::end(kVerbs) ? "?" : form->word;
}

bool parse_command(std::string_view line, Command &command, std::string &why)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty()) {
        why = "empty command";
        return false;
    }
    const size_t space = line.find(' ');
    const bool has_arg = space != std::string_view::npos;
    const VerbForm *form = find_verb(line.substr(0, space), has_arg);
    if (form == nullptr) {
        why = "unknown or malformed command: " + std::string(line);
        return false;
    }
    command = Command{};
    command.verb = form->verb;
    if (!has_arg || parse_argument(line.substr(space + 1), command, why))
        return true;
    why = form->verb == Verb::Kmsg ? "unknown or malformed command: " + std::string(line)
                                   : std::string(form->word) + ": " + why;
    return false;
}

} // namespace modem_sim
