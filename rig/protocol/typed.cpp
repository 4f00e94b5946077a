// SPDX-License-Identifier: BSD-3-Clause
#include "typed.h"

#include "command.h"
#include "escape.h"

namespace rig::protocol {

namespace {

// The command TYPED stands for when it is NAME (with its argument if SPEC takes one), or "".
std::string as_command(std::string_view typed, const char *name, const CommandSpec &spec)
{
    const std::string_view word = name;
    if (spec.arg == Arg::None)
        return typed == word ? spec.word : "";
    if (typed.size() <= word.size() || typed.substr(0, word.size()) != word ||
        typed[word.size()] != ' ')
        return "";
    return spec.word + std::string(typed.substr(word.size()));
}

} // namespace

std::string typed_command(std::string_view typed)
{
    for (const CommandSpec *spec = commands_begin(); spec != commands_end(); ++spec) {
        for (const char *name : {spec->typed, spec->typed_itself ? spec->word : nullptr}) {
            if (name == nullptr)
                continue;
            if (std::string command = as_command(typed, name, *spec); !command.empty())
                return command;
        }
    }
    return std::string(command_spec(Verb::Post).word) + " " + esc_text(std::string(typed) + "\n");
}

} // namespace rig::protocol
