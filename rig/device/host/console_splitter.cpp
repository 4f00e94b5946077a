// SPDX-License-Identifier: BSD-3-Clause
#include "console_splitter.h"

namespace modem_device {

namespace {

// The console's output processing turns each "\n" into "\r\n".
std::string without_carriage_return(std::string text)
{
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

} // namespace

// What splitter holds outlives the call, so a line cut off by the end of one read is completed by
// a later one.
std::vector<ConsoleItem> split_console(ConsoleSplitter &splitter, const char *data, size_t size)
{
    std::vector<ConsoleItem> items;
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        // A frame may start in mid-line and leaves splitter.line alone: "ab", a frame, then "cd\n"
        // gives the event first and the line "abcd" after it. A second frame byte before the
        // newline discards the frame begun.
        if (c == modem_sim::kFrameByte) {
            splitter.in_frame = true;
            splitter.frame.clear();
        } else if (splitter.in_frame) {
            if (c == '\n') {
                items.push_back({true, without_carriage_return(splitter.frame)});
                splitter.in_frame = false;
            } else {
                splitter.frame += c;
            }
        } else if (c == '\n') {
            items.push_back({false, without_carriage_return(splitter.line)});
            splitter.line.clear();
        } else {
            splitter.line += c;
        }
    }
    return items;
}

} // namespace modem_device
