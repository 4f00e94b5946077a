// SPDX-License-Identifier: BSD-3-Clause
// Every line the watchdog and its commands may write on standard error, as the bench knows it.
#pragma once

#include <string>

namespace bench {

enum class Form {
    now_to_read,
    buffer_whole,
    buffer_open, // a buffer holding a newline: the trace goes on over the next lines
    resart,
    stop,
    starter,
    no_process,
    not_found,
    unknown
};

// The longest a read buffer can be, so the most lines a "get buffer" trace can span.
constexpr int kBufferMaxLines = 10;

// The form of one whole line; for a "resart:" trace, value is the restart it reports.
Form line_form(const std::string &line, long &value);
// Whether a line inside a buffer that held newlines ends it (", read_size: <n>").
bool ends_buffer(const std::string &line);

} // namespace bench
