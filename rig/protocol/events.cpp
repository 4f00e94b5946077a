// SPDX-License-Identifier: BSD-3-Clause
#include "events.h"

#include "event_kinds.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace rig::protocol {

namespace {

// Writes timestamped events to standard output in a plain or a readable layout. events_init has to
// run first, as it picks the layout and sets the start from which the stamps count. Each event is
// built as one string, prompt included, before write_all sends it.
bool g_interactive = false;
bool g_prompt = false;
int64_t g_start = 0;

int64_t monotonic_usec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void write_all(const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(1, text.data() + done, text.size() - done);
        // A short write carries on from where it stopped; on an error the rest of the text is
        // dropped and the caller is not told.
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

void events_init(bool interactive)
{
    g_interactive = interactive;
    // A prompt only helps a person at a terminal; piped reports would only interleave with it.
    g_prompt = interactive && isatty(STDIN_FILENO) != 0;
    g_start = monotonic_usec();
}

int64_t usec_since_start()
{
    return monotonic_usec() - g_start;
}

void emit(const std::string &kind, const std::string &payload)
{
    int64_t usec = usec_since_start();
    if (g_interactive) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, g_prompt ? "\r[%4lld.%03lld] " : "[%4lld.%03lld] ",
                      static_cast<long long>(usec / 1000000),
                      static_cast<long long>(usec / 1000 % 1000));
        write_all(stamp + kind + ": " + payload +
                  (g_prompt && kind != kind::kExit ? "\nreport> " : "\n"));
        return;
    }
    write_all(std::to_string(usec) + " " + event_text({kind, payload}) + "\n");
}

void emit(const OutEvent &event)
{
    emit(event.kind, event.payload);
}

void prompt()
{
    if (g_prompt)
        write_all("report> ");
}

} // namespace rig::protocol
