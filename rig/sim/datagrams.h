// SPDX-License-Identifier: BSD-3-Clause
// The stand-ins' and the namespace init's datagrams, as events, and who is who in the namespace.
#pragma once

#include "daemon_pipes.h"
#include "protocol/roles.h"
#include "standins/datagram.h"

#include <string>
#include <sys/types.h>

namespace rig::sim {

// What the namespace init sends of its own, besides the stand-ins' kinds of event.
inline constexpr char kDaemonExec[] = "daemon-exec";       // the daemon's process, about to exec
inline constexpr char kDaemonRunning[] = "daemon-running"; // its exec is done
// "services-started boot|restart NAME...": the services it is about to start.
inline constexpr char kServicesStarted[] = "services-started";
inline constexpr char kBootLine[] = "boot";

// What the simulator asks of the namespace init, one line each on the control pipe.
inline constexpr char kRestartLine[] = "restart";
inline constexpr char kStartDaemonLine[] = "daemon";

struct Roles {
    protocol::Roles by_nspid;
    pid_t daemon_host = -1;
    bool daemon_alive = false;
};

// What a datagram meant to the simulator beyond its event (the services' own are the
// supervisor's, standins/supervisor.h). The daemon's exec done opens stdin; its failed exec
// ends the session.
enum class DatagramMeaning { Event, ServicesStarted, DaemonStarted, DaemonExecFailed };

// Turns one datagram (its sender a host pid) into its event; a daemon's end first drains OUTPUT.
// Once TORN_DOWN, a start is noted but not told: what is still starting then is killed with the
// rest, and the booted device, its machine stopped, tells nothing after its teardown either.
DatagramMeaning handle_datagram(const standins::Datagram &datagram, bool torn_down, Roles &roles,
                                DaemonPipes &output);

} // namespace rig::sim
