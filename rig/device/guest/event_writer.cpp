// SPDX-License-Identifier: BSD-3-Clause
#include "event_writer.h"

#include "device/console/console_frame.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace rig::device {

namespace {

constexpr const char *kConsole = "/dev/console";

int console = -1;
std::string frame_token;
protocol::CommandQueue *later_answers = nullptr;

} // namespace

bool open_console(const std::string &token)
{
    frame_token = token;
    console = open(kConsole, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (console < 0)
        std::fprintf(stderr, "modem-agent: %s: %s\n", kConsole, std::strerror(errno));
    return console >= 0;
}

void emit(const std::vector<Event> &events)
{
    if (events.empty())
        return;
    // One write: the tty's write lock keeps the events whole and together among the daemon's
    // lines, whichever CPU the daemon writes on.
    std::string lines;
    for (const Event &event : events)
        lines += framed_event(frame_token, event);
    // An event that cannot be written leaves a hole no later event can show: better no agent.
    if (write(console, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) {
        std::fprintf(stderr, "modem-agent: write %s: %s\n", kConsole, std::strerror(errno));
        std::abort();
    }
}

void emit(const Event &event)
{
    emit(std::vector<Event>{event});
}

void emit(const char *kind, const std::string &payload)
{
    emit(Event{kind, payload});
}

void note(const std::string &what)
{
    emit(protocol::kind::kNote, "agent: " + protocol::esc_text(what));
}

void answer_later_into(protocol::CommandQueue &queue)
{
    later_answers = &queue;
}

void answer_later(const protocol::OutEvent &answer)
{
    emit(answer);
    if (later_answers != nullptr)
        protocol::take_later_answer(*later_answers, answer);
}

std::string errno_text(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace rig::device
