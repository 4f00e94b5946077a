// SPDX-License-Identifier: BSD-3-Clause
// What each device program does the same way, around what its backend does its own: the
// caller's commands on stdin, read once the device is up; their answers in order, a command
// answered later holding back the rest until its answer releases them; the limit on the start;
// the teardown, with its check of /dev/kmsg; the exit status. The backend carries out the
// commands and says what its device did (ready, the daemon's start, a failed exec, its end).
#pragma once

#include "command_queue.h"
#include "out_event.h"

#include <cstdint>
#include <functional>
#include <string>

namespace rig::protocol {

// From the device program's start to its device being up, unless --start-limit says otherwise:
// a boot here takes about 3 s, a loaded 2-core machine gets room.
inline constexpr int64_t kStartLimitUsec = 60000000;
// How long a teardown waits for the answer to its check of /dev/kmsg.
inline constexpr int64_t kTeardownCheckUsec = 5000000;

struct DeviceLoop {
    CommandQueue commands;
    // The backend's: carries out one command, or returns nothing when its answer comes later
    // (answer_later); the teardown's kmsg-check goes the same way.
    CarryOutFn carry_out;
    // The backend's own part of a teardown's start, if any.
    std::function<void()> on_teardown;
    int64_t start_limit_usec = kStartLimitUsec; // from the program's start; or --start-limit
    bool daemon_needed = true;                  // the booted device with --init=none starts none
    bool check_kmsg = false; // --kmsg=missing: the teardown tells what is at /dev/kmsg
    bool stdin_open = true;
    bool ready = false; // the stand-in services are up
    bool daemon_started = false;
    bool quitting = false;
    bool failed = false;         // the device or its daemon did not start: exit status 1
    bool kmsg_check_due = false; // the teardown's kmsg-check is asked, its answer to come
    std::string kmsg_check;      // that answer's detail
    int64_t teardown_usec = -1;
};

// Commands are read once the device is up: its services ready and its daemon started.
bool device_up(const DeviceLoop &loop);
// STDIN_FILENO while commands are to be read from it, else -1 (to poll).
int stdin_to_poll(const DeviceLoop &loop);
// TIMEOUT_MS for a poll, shortened so that the start's limit is not missed.
int loop_timeout_ms(const DeviceLoop &loop, int timeout_ms);

// Reads what stdin has and carries out the commands it completes.
void read_commands(DeviceLoop &loop);
// Carries out what was read, in order; after a quit, or once stdin has ended and every
// command read before has its answer, the teardown begins.
void serve_commands(DeviceLoop &loop);
// The answer to the command carried out later, or to the teardown's kmsg-check: false when
// none was awaited.
bool answer_later(DeviceLoop &loop, const OutEvent &answer);

// The daemon's exec failed: the session ends, a failure.
void daemon_not_started(DeviceLoop &loop);
// The device itself ended (REASON): a failure when it was not up yet.
void device_ended(DeviceLoop &loop, const std::string &reason);
// Past the start's limit and not up: a note saying what is missing, the teardown, a failure.
void check_start_limit(DeviceLoop &loop);
// Begins the teardown once, for REASON.
void begin_teardown(DeviceLoop &loop, const std::string &reason);
// The teardown has begun and has its kmsg-check's answer, or has waited long enough for it.
bool teardown_ready(const DeviceLoop &loop);

// The end's events (the kmsg-check, when asked; exit) and the exit status: STATUS when a step
// of the device's own failed, else 1 for a failed start and 0 after a teardown.
int end_device_loop(const DeviceLoop &loop, int status);

} // namespace rig::protocol
