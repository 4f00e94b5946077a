// SPDX-License-Identifier: BSD-3-Clause
// A backend that does what it is asked at once and notes each call, for the dispatcher's tables.
#pragma once

#include "protocol/dispatch.h"

#include <string>
#include <vector>

namespace modem_sim {

struct FakeDevice {
    std::vector<std::string> calls; // "post data 2", "signal 15", ...
    Backend backend;
};

// restart-services and run are answered later, as the devices do; counts are "0".
inline void make_fake_backend(FakeDevice &device)
{
    std::vector<std::string> &calls = device.calls;
    Backend &b = device.backend;
    b.post = [&calls](ReportKind kind, const std::string &bytes, int err) {
        const char *name = kind == ReportKind::Data    ? "data"
                           : kind == ReportKind::Error ? "error"
                                                       : "empty";
        calls.push_back(std::string("post ") + name + " " + std::to_string(bytes.size()) + " " +
                        std::to_string(err));
        return Outcome::done();
    };
    b.set_kmsg_refuse = [&calls](bool refuse) {
        calls.push_back(refuse ? "kmsg refuse" : "kmsg accept");
        return Outcome::done();
    };
    b.restart_services = [&calls] {
        calls.emplace_back("restart-services");
        return Outcome::later();
    };
    b.signal_daemon = [&calls](int sig) {
        calls.push_back("signal " + std::to_string(sig));
        return Outcome::done();
    };
    b.quit = [&calls] {
        calls.emplace_back("quit");
        return Outcome::done();
    };
    b.run = [&calls](const std::string &shell) {
        calls.push_back("run " + shell);
        return Outcome::later();
    };
    b.driver_count = [&calls](const char *count) {
        calls.push_back(count);
        return Outcome::done("0");
    };
}

// The reply as a line ("ok post 2"), or "" when the device answers later.
inline std::string reply_line(std::string_view command, const DeviceTraits &traits,
                              const Backend &backend)
{
    const std::optional<OutEvent> reply = dispatch(command, traits, backend);
    return reply ? event_text(*reply) : "";
}

} // namespace modem_sim
