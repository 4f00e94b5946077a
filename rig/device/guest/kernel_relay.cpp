// SPDX-License-Identifier: BSD-3-Clause
#include "kernel_relay.h"

#include "event_writer.h"
#include "protocol/lines.h"
#include "translate.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace rig::device {

// Relays the driver's event lines and the kernel log's records to the console. Both readers go on
// until nothing is left, so their descriptors must be non-blocking. A stream that fails is noted,
// closed and set to -1 in the shared Relayed, which later calls and the poll can go by.
void read_driver(Relayed &relayed)
{
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(relayed.driver, buf, sizeof buf)) > 0)
        for (const std::string &line :
             protocol::take_lines(relayed.driver_lines, buf, static_cast<size_t>(n)))
            emit(driver_event(line));
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    note(n == 0 ? "the driver's events stream ended" : errno_text("read driver events"));
    close(relayed.driver);
    relayed.driver = -1;
}

void read_kmsg(Relayed &relayed)
{
    if (relayed.kmsg < 0)
        return;
    char record[8192];
    for (;;) {
        const ssize_t n = read(relayed.kmsg, record, sizeof record);
        // EPIPE: records were overwritten before this read; the next read goes on after them.
        if (n < 0 && errno == EPIPE)
            continue;
        if (n <= 0)
            break;
        emit(kmsg_events(std::string_view(record, static_cast<size_t>(n))));
    }
    if (errno == EAGAIN || errno == EINTR)
        return;
    note(errno_text("read /dev/kmsg"));
    close(relayed.kmsg);
    relayed.kmsg = -1;
}

void read_kmsg_writes(Relayed &relayed)
{
    char events[4096];
    // The contents do not matter, only the wake-up. Emptying this before reading the log means a
    // write that comes in between wakes the agent again.
    while (read(relayed.kmsg_writes, events, sizeof events) > 0) {
    }
    read_kmsg(relayed);
}

} // namespace rig::device
