// SPDX-License-Identifier: BSD-3-Clause
#include "typed.h"

#include "escape.h"

namespace modem_sim {

namespace {

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string typed_command(std::string_view typed)
{
    if (typed == "empty")
        return "post-empty";
    if (typed == "restart")
        return "restart-services";
    if (starts_with(typed, "error "))
        return "post-error " + std::string(typed.substr(6));
    if (typed == "quit" || typed == "restart-services" || starts_with(typed, "signal ") ||
        starts_with(typed, "kmsg ") || starts_with(typed, "run "))
        return std::string(typed);
    return "post " + esc_text(std::string(typed) + "\n");
}

} // namespace modem_sim
