// SPDX-License-Identifier: BSD-3-Clause
#include "trace.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <array>

namespace {

// The longest line, the open failure with the attribute path, needs about half of this.
constexpr size_t trace_line_size = 256;
using trace_buffer = std::array<char, trace_line_size>;

// Bytes that snprintf put in a buffer of size room, when it wanted `wanted`.
size_t trace_stored(int wanted, size_t room)
{
    if (wanted < 0)
        return 0;
    return static_cast<size_t>(wanted) < room ? static_cast<size_t>(wanted) : room - 1;
}

size_t trace_prefix(trace_buffer &buffer, const char *func, int line)
{
    const int wanted = snprintf(buffer.data(), buffer.size(), "func: %s, line: %d, ", func, line);
    return trace_stored(wanted, buffer.size());
}

// One write per line keeps the lines of both threads, and of the commands' children, whole.
void trace_write(const trace_buffer &buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t written = write(STDERR_FILENO, buffer.data() + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // standard error itself is gone: there is nowhere to report it
        done += static_cast<size_t>(written);
    }
}

} // namespace

void trace_text(const char *func, int line, const char *text)
{
    trace_buffer buffer{};
    size_t size = trace_prefix(buffer, func, line);
    const size_t room = buffer.size() - 1 - size;
    const size_t length = strnlen(text, room);
    memcpy(buffer.data() + size, text, length);
    size += length;
    trace_write(buffer, size);
}

void trace_format(const char *func, int line, const char *format, ...)
{
    trace_buffer buffer{};
    const size_t size = trace_prefix(buffer, func, line);
    va_list args;
    va_start(args, format);
    const int wanted = vsnprintf(buffer.data() + size, buffer.size() - size, format, args);
    va_end(args);
    trace_write(buffer, size + trace_stored(wanted, buffer.size() - size));
}
