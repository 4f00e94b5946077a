// SPDX-License-Identifier: BSD-3-Clause
#include "report_relay.h"

#include "event_writer.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "protocol/names.h"
#include "services.h"

#include <sys/socket.h>

namespace rig::device {

namespace {

// Relays each datagram as an event and records the starts of services and of the voice server. The
// first space divides a message into kind and payload. The event goes out before service_started
// is called, so it precedes a ready or restart-services answer that this start completes. A start
// report with too few words is relayed but changes no state.
void handle_report(const std::string &message, Services &services, Daemon &daemon)
{
    const size_t sp = message.find(' ');
    const std::string type = message.substr(0, sp);
    const std::string rest = sp == std::string::npos ? "" : message.substr(sp + 1);
    if (type.empty()) {
        note("empty report: " + protocol::esc_text(message));
        return;
    }
    const std::vector<std::string> words = protocol::split_words(rest);
    emit(type.c_str(), rest);
    if (type == protocol::kind::kServiceStart && words.size() >= 2)
        service_started(services, protocol::decimal_number(words[1]), words[0]);
    else if (type == protocol::kind::kVoiceStart && !words.empty())
        daemon.voice = protocol::decimal_number(words[0]);
}

} // namespace

void read_reports(const Relayed &relayed, Services &services, Daemon &daemon)
{
    static char data[65536];
    ssize_t n = 0;
    // A datagram of length 0 still counts as a report and is noted as empty; an error, such as
    // EAGAIN once the socket is drained, ends the loop.
    while ((n = recv(relayed.reports, data, sizeof data, 0)) >= 0)
        handle_report(std::string(data, static_cast<size_t>(n)), services, daemon);
}

} // namespace rig::device
