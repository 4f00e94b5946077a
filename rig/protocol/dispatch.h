// SPDX-License-Identifier: BSD-3-Clause
// Carries out a command line on a device, through the small interface each device implements.
#pragma once

#include "out_event.h"
#include "traits.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace modem_sim {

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

enum class ReportKind { Data, Error, Empty };

// A device's part. What its traits' limits say it cannot do stays empty and is never called.
struct Backend {
    std::function<Outcome(ReportKind kind, const std::string &bytes, int err)> post;
    std::function<Outcome(bool refuse)> set_kmsg_refuse;
    std::function<Outcome()> restart_services; // Later: the device answers once they are up
    std::function<Outcome(int sig)> signal_daemon;
    std::function<Outcome()> quit;
    std::function<Outcome(const std::string &shell)> run;   // Later, with its exit and output
    std::function<Outcome(const char *count)> driver_count; // "waiting" or "queued"
};

// The reply to one command line, or nothing when the device answers it later.
std::optional<OutEvent> dispatch(std::string_view line, const DeviceTraits &traits,
                                 const Backend &backend);

} // namespace modem_sim
