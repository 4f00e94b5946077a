// SPDX-License-Identifier: BSD-3-Clause
#include "console_frame.h"

#include <sys/random.h>

namespace rig::device {

namespace {

// Writes events as framed console lines and separates them again from the other console output. A
// frame byte opens a candidate and the next newline closes it; the token decides whether it is an
// event or ordinary text. ConsoleSplitter carries the unfinished line and frame between calls, so
// a chunk may end anywhere.
constexpr size_t kTokenBytes = 8;

// The console's output processing turns each "\n" into "\r\n".
std::string without_carriage_return(std::string text)
{
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

// What looked like a frame was the daemon's: its bytes go back into the line.
void unframe(ConsoleSplitter &splitter)
{
    splitter.line += kFrameByte;
    splitter.line += splitter.frame;
    splitter.frame.clear();
    splitter.in_frame = false;
}

void end_frame(ConsoleSplitter &splitter, std::vector<ConsoleItem> &items)
{
    const std::string text = without_carriage_return(splitter.frame);
    const std::string start = splitter.token + " ";
    // An empty token accepts no frame, so a failed new_frame_token() yields no events.
    if (!splitter.token.empty() && text.compare(0, start.size(), start) == 0) {
        items.push_back({true, text.substr(start.size())});
        splitter.frame.clear();
        splitter.in_frame = false;
        return;
    }
    unframe(splitter);
    // The newline that closed the rejected frame also ends the console line around it.
    items.push_back({false, without_carriage_return(splitter.line)});
    splitter.line.clear();
}

} // namespace

std::string new_frame_token()
{
    unsigned char bytes[kTokenBytes];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return "";
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        // High half first: byte 0x3f becomes "3f", and eight bytes make 16 digits.
        token += kHex[byte >> 4];
        token += kHex[byte & 0xf];
    }
    return token;
}

std::string framed_event(const std::string &token, const protocol::OutEvent &event)
{
    return kFrameByte + token + " " + protocol::event_text(event) + "\n";
}

std::vector<ConsoleItem> split_console(ConsoleSplitter &splitter, const char *data, size_t size)
{
    std::vector<ConsoleItem> items;
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == kFrameByte) {
            // A second frame byte turns the first into plain text, so a stray one cannot hide the
            // event after it.
            if (splitter.in_frame)
                unframe(splitter);
            splitter.in_frame = true;
        } else if (splitter.in_frame && c == '\n') {
            // An event leaves the line around it intact: "ab", a framed "ready", then "cd" and a
            // newline give the event first, then the line "abcd".
            end_frame(splitter, items);
        } else if (splitter.in_frame) {
            splitter.frame += c;
        } else if (c == '\n') {
            items.push_back({false, without_carriage_return(splitter.line)});
            splitter.line.clear();
        } else {
            splitter.line += c;
        }
    }
    return items;
}

} // namespace rig::device
