// SPDX-License-Identifier: BSD-3-Clause
// Carries out a command line on a device, through the handlers each device supplies.
#pragma once

#include "command.h"
#include "out_event.h"
#include "traits.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace rig::protocol {

// What a device did: done (ok, with a detail for some), answered later by the device itself,
// or failed, with why.
struct Outcome {
    enum class Kind { Done, Later, Failed };
    Kind kind = Kind::Done;
    std::string text; // Done: the ok payload's detail, escaped; Failed: why, unescaped

    static Outcome done(std::string detail = "")
    {
        return {Kind::Done, std::move(detail)};
    }
    static Outcome later()
    {
        return {Kind::Later, ""};
    }
    static Outcome failed(std::string why)
    {
        return {Kind::Failed, std::move(why)};
    }
};

using Handler = std::function<Outcome(const Command &command)>;

// A device's part: a handler for each command it carries out, and nothing for the others.
struct Backend {
    std::map<Verb, Handler> handlers;
    // Reports posted and not yet read, held to kReportsQueuedMax.
    std::function<size_t()> reports_queued;
    bool attr_present = true; // --attr=fuse: tavo_state exists to post to
};

// What does not fit the command table in BACKEND for that device: a handler missing, one for
// a command it cannot do, no count of queued reports; "" when all fits.
// Each device checks its own once at start.
std::string backend_mismatch(const Backend &backend, const DeviceTraits &traits);

// The answer to VERB, carried out earlier and answered now: ok with its detail TEXT (" a b"),
// or an error saying why.
OutEvent later_answer(Verb verb, bool ok, const std::string &text);

// The signal command on either device: SIG to the daemon, PID, or 0 when none runs.
Outcome signal_daemon(pid_t pid, int sig);

// The reply to one command line, or nothing when the device answers it later.
std::optional<OutEvent> dispatch(std::string_view line, const DeviceTraits &traits,
                                 const Backend &backend);

} // namespace rig::protocol
