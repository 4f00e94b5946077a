// SPDX-License-Identifier: BSD-3-Clause
#include "datagram_relay.h"

#include "common/names.h"
#include "event_writer.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"
#include "services.h"
#include "standins/datagram.h"
#include "standins/supervisor.h"

namespace rig::device {

namespace {

void handle_datagram(const standins::Datagram &datagram, Services &services)
{
    if (datagram.kind.empty()) {
        note("datagram without a kind: " + protocol::esc_text(datagram.payload));
        return;
    }
    const std::vector<std::string> &words = datagram.words;
    emit(datagram.kind.c_str(), datagram.payload);
    if (datagram.kind == protocol::kind::kServiceStart && words.size() >= 2)
        service_started(services, common::decimal_number(words[1]), words[0]);
    else if (datagram.kind == protocol::kind::kVoiceStart && !words.empty())
        services.running[common::decimal_number(words[0])] = protocol::kVoiceRole;
    standins::take_service_datagram(services.starting, datagram);
}

} // namespace

void read_datagrams(const Relayed &relayed, Services &services)
{
    standins::Datagram datagram;
    while (standins::receive_datagram(relayed.datagrams, datagram))
        handle_datagram(datagram, services);
}

} // namespace rig::device
