// SPDX-License-Identifier: BSD-3-Clause
#include "out_event.h"

#include "escape.h"

namespace modem_sim {

std::string event_text(const OutEvent &event)
{
    return event.payload.empty() ? event.kind : event.kind + " " + event.payload;
}

std::string framed_event(const OutEvent &event)
{
    return kFrameByte + event_text(event) + "\n";
}

OutEvent error_event(const std::string &message)
{
    return {"error", esc_text(message)};
}

} // namespace modem_sim
