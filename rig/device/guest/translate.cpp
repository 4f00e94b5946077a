// SPDX-License-Identifier: BSD-3-Clause
#include "translate.h"

#include "common/names.h"
#include "protocol/escape.h"
#include "protocol/event_kinds.h"

#include <algorithm>
#include <cstdlib>

namespace rig::device {

namespace {

using protocol::esc_text;

// The kernel log's facility of records written to /dev/kmsg from user space.
constexpr unsigned kUserFacility = 1;

// Cuts at each single space, so "gone 3 4" gives three fields, two spaces in a row give an empty
// field between them, and a trailing space adds none. The fields are views into line and must not
// outlive it.
std::vector<std::string_view> split_fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        size_t sp = line.find(' ');
        fields.push_back(line.substr(0, sp));
        if (sp == std::string_view::npos)
            break;
        line.remove_prefix(sp + 1);
    }
    return fields;
}

// Digits only: an empty field or a sign fails. The callers check with this before they call
// decimal_number.
bool is_number(std::string_view s)
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes two digits a byte, so "310a" becomes the character 1 and a newline. An odd length or a
// non-hex digit fails, and out may then hold the bytes decoded so far; an empty string is valid
// and gives no bytes.
bool decode_hex(std::string_view hex, std::string &out)
{
    if (hex.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = protocol::hex_value(hex[i]);
        int low = protocol::hex_value(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

// /dev/kmsg writes every unprintable byte and the backslash itself as \xHH.
std::string decode_kmsg_text(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            protocol::hex_value(text[i + 2]) >= 0 && protocol::hex_value(text[i + 3]) >= 0) {
            out += static_cast<char>(protocol::hex_value(text[i + 2]) * 16 +
                                     protocol::hex_value(text[i + 3]));
            // With the loop's own step this passes all four characters, so a decoded backslash is
            // not read again as the start of an escape. Something like \xzz fails the test above
            // and is copied as it stands.
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

Event served_event(const std::vector<std::string_view> &f)
{
    std::string id(f[1]);
    if (f.size() == 3 && f[2] == "empty")
        return {protocol::kind::kReadServed, id + " empty"};
    if (f.size() == 4 && f[2] == "error" && is_number(f[3]))
        return {protocol::kind::kReadServed,
                id + " error " + common::errno_name(common::decimal_number(f[3]))};
    std::string bytes;
    if ((f.size() == 4 || f.size() == 5) && f[2] == "data" && is_number(f[3]) &&
        decode_hex(f.size() == 5 ? f[4] : std::string_view(), bytes))
        return {protocol::kind::kReadServed,
                id + " data - " + std::string(f[3]) + " " + esc_text(bytes)};
    return {};
}

} // namespace

// Each known line must match in its word, its number of fields and its numbers. Whatever falls
// through leaves the kind empty and is passed on as a note with the line escaped, so no line is
// dropped.
Event driver_event(std::string_view line)
{
    std::vector<std::string_view> f = split_fields(line);
    Event event;
    if (f.size() >= 2 && is_number(f[1])) {
        std::string id(f[1]);
        if (f[0] == "read" && f.size() == 3 && is_number(f[2]))
            event = {protocol::kind::kRead, id + " - - " + std::string(f[2])};
        else if (f[0] == "served")
            event = served_event(f);
        else if (f[0] == "interrupted" && f.size() == 2)
            event = {protocol::kind::kReadInterrupted, id};
        else if (f[0] == "gone" && f.size() == 2)
            event = {protocol::kind::kReadServed, id + " error ENODEV"};
        else if (f[0] == "lost" && f.size() == 2)
            event = {protocol::kind::kNote, "the driver dropped " + id + " events"};
    }
    if (event.kind.empty())
        event = {protocol::kind::kNote, "unknown driver event: " + esc_text(line)};
    return event;
}

std::vector<Event> kmsg_events(std::string_view record)
{
    size_t header_end = record.find(';');
    if (header_end == std::string_view::npos)
        return {{protocol::kind::kNote, "malformed kernel log record: " + esc_text(record)}};
    std::string_view prio_field = record.substr(0, record.find(','));
    if (!is_number(prio_field))
        return {{protocol::kind::kNote, "malformed kernel log record: " + esc_text(record)}};
    unsigned prio = static_cast<unsigned>(common::decimal_number(prio_field));
    if (prio >> 3 != kUserFacility)
        return {};
    std::string_view text = record.substr(header_end + 1);
    text = text.substr(0, text.find('\n'));
    // The simulator reports the bytes of the write, and the kernel keeps them without the newline.
    return {{protocol::kind::kKmsgLevel, std::to_string(prio)},
            {protocol::kind::kKmsg, esc_text(decode_kmsg_text(text) + "\n")}};
}

} // namespace rig::device
