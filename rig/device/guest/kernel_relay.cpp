// SPDX-License-Identifier: BSD-3-Clause
#include "kernel_relay.h"

#include "event_writer.h"
#include "translate.h"

#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace modem_device {

void read_driver(Relayed &relayed)
{
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(relayed.driver, buf, sizeof buf)) > 0) {
        relayed.driver_lines.append(buf, static_cast<size_t>(n));
        size_t nl = 0;
        while ((nl = relayed.driver_lines.find('\n')) != std::string::npos) {
            emit(driver_event(std::string_view(relayed.driver_lines).substr(0, nl)));
            relayed.driver_lines.erase(0, nl + 1);
        }
    }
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
        for (const Event &event : kmsg_events(std::string_view(record, static_cast<size_t>(n))))
            emit(event);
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
    while (read(relayed.kmsg_writes, events, sizeof events) > 0) {
    }
    read_kmsg(relayed);
}

} // namespace modem_device
