// SPDX-License-Identifier: BSD-3-Clause
#include "feed.h"

#include "device/guest/sources.h"
#include "protocol/events.h"
#include "standins/datagram.h"
#include "standins/supervisor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace device_bench {

namespace {

// A recovery takes tens of ms in the emulated guest; a stall this long is a fault.
constexpr int kWaitLimitMs = 20000;

// Reads errno, so it has to run before another call can change it. The constant false lets callers
// report and return in one statement.
bool fail(const char *what)
{
    std::fprintf(stderr, "device-bench: %s: %s\n", what, std::strerror(errno));
    return false;
}

// Moves whole lines from the driver's events into feed.driver_lines.
void read_driver(Feed &feed)
{
    char data[4096];
    ssize_t n = 0;
    while ((n = read(feed.driver, data, sizeof data)) > 0) {
        for (std::string &line :
             rig::protocol::take_lines(feed.partial, data, static_cast<size_t>(n)))
            feed.driver_lines.push_back(std::move(line));
    }
}

// Waits for the driver's events and, with reports, the stand-ins' datagrams too; the driver's
// lines are taken in at once. False when nothing comes before the deadline.
bool poll_until(Feed &feed, int64_t deadline_us, bool reports)
{
    pollfd pfds[2] = {{feed.driver, POLLIN, 0}, {feed.datagrams, POLLIN, 0}};
    const int64_t left_ms = (deadline_us - rig::protocol::usec_since_start()) / 1000;
    if (left_ms <= 0 || poll(pfds, reports ? 2 : 1, static_cast<int>(left_ms)) <= 0)
        return false;
    if (pfds[0].revents != 0)
        read_driver(feed);
    return true;
}

} // namespace

bool open_feed(Feed &feed)
{
    const std::string post = std::string(rig::device::kDriverDir) + "/post";
    const std::string events = std::string(rig::device::kDriverDir) + "/events";
    feed.post = open(post.c_str(), O_WRONLY | O_CLOEXEC);
    if (feed.post < 0)
        return fail(post.c_str());
    feed.driver = open(events.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (feed.driver < 0)
        return fail(events.c_str());
    // The booted device's path, where the stand-ins send whatever their starter's environment.
    feed.datagrams = rig::standins::open_datagram_socket(rig::standins::kDeviceSock);
    if (feed.datagrams < 0)
        return fail("bind the stand-ins' socket");
    return true;
}

// A short write counts as a failure too, as the report has to go to the driver in a single write.
bool post_report(Feed &feed, const std::string &text)
{
    if (write(feed.post, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return fail("post a report");
    return true;
}

bool wait_driver(Feed &feed, const std::string &kind)
{
    const int64_t deadline = rig::protocol::usec_since_start() + kWaitLimitMs * 1000LL;
    for (;;) {
        while (!feed.driver_lines.empty()) {
            const std::string line = feed.driver_lines.front();
            feed.driver_lines.pop_front();
            if (line.rfind(kind, 0) == 0)
                return true;
        }
        if (!poll_until(feed, deadline, false)) {
            std::fprintf(stderr, "device-bench: no '%s' from the driver in %d s\n", kind.c_str(),
                         kWaitLimitMs / 1000);
            return false;
        }
    }
}

bool wait_datagram(Feed &feed, const std::string &kind, int64_t &at_us)
{
    const int64_t deadline = rig::protocol::usec_since_start() + kWaitLimitMs * 1000LL;
    for (;;) {
        rig::standins::Datagram datagram;
        if (rig::standins::receive_datagram(feed.datagrams, datagram)) {
            at_us = rig::protocol::usec_since_start();
            if (datagram.kind == kind)
                return true;
            continue;
        }
        if (!poll_until(feed, deadline, true)) {
            std::fprintf(stderr, "device-bench: no '%s' from the stand-ins in %d s\n", kind.c_str(),
                         kWaitLimitMs / 1000);
            return false;
        }
    }
}

bool wait_services_up(Feed &feed, const std::vector<std::string> &names)
{
    const auto now_ms = [] { return rig::protocol::usec_since_start() / 1000; };
    std::string overdue;
    rig::standins::ServiceStart start;
    start.end.answer = [&overdue](bool ok, const std::string &text) {
        if (!ok)
            overdue = text;
    };
    rig::standins::begin_service_start(start, false, names, now_ms());
    while (start.active) {
        rig::standins::Datagram datagram;
        if (rig::standins::receive_datagram(feed.datagrams, datagram))
            rig::standins::take_service_datagram(start, datagram);
        else
            poll_until(feed,
                       rig::protocol::usec_since_start() +
                           rig::standins::service_start_wait_ms(start, now_ms()) * 1000LL,
                       true);
        rig::standins::check_service_start(start, now_ms());
    }
    if (!overdue.empty())
        std::fprintf(stderr, "device-bench: the stand-in services: %s\n", overdue.c_str());
    return overdue.empty();
}

void drop_datagrams(const Feed &feed)
{
    rig::standins::Datagram datagram;
    while (rig::standins::receive_datagram(feed.datagrams, datagram)) {
    }
}

} // namespace device_bench
