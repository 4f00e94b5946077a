// SPDX-License-Identifier: BSD-3-Clause
#include "escape.h"

#include <cstdio>

namespace rig::protocol {

namespace {

// Converts bytes to a printable one-line form and back. Both encoders pass their text through
// append_byte and differ in its word flag, which also escapes space and the double quote so that a
// field holds no separator. split_words undoes esc_word by cutting at spaces first and decoding
// each piece afterwards, so an escaped space cannot split a field.
void append_byte(std::string &out, unsigned char c, bool word)
{
    switch (c) {
    case '\\':
        out += "\\\\";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\r':
        out += "\\r";
        return;
    default:
        break;
    }
    if (c < 0x20 || c >= 0x7f || (word && (c == ' ' || c == '"'))) {
        // Room for the backslash, the x, two digits and the terminating zero. Since c is unsigned,
        // 0xff prints as ff, not as a sign-extended number.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
        return;
    }
    out += static_cast<char>(c);
}

} // namespace

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string esc_text(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        append_byte(out, static_cast<unsigned char>(c), false);
    return out;
}

std::string esc_word(std::string_view s)
{
    // A real pair of quotes is written \x22\x22, so this marker stands for the empty string alone.
    if (s.empty())
        return "\"\"";
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        append_byte(out, static_cast<unsigned char>(c), true);
    return out;
}

bool unescape(std::string_view in, std::string &out, std::string &err)
{
    // IN must not view OUT's own storage, which is overwritten from here on. After a failure OUT
    // keeps what was decoded before the bad escape.
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i == in.size()) {
            err = "trailing backslash";
            return false;
        }
        switch (in[i]) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        // No octal: \012 gives a zero byte and then the characters 1 and 2.
        case '0':
            out += '\0';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'v':
            out += '\v';
            break;
        case 'e':
            out += '\x1b';
            break;
        case '\\':
        case '"':
        case '\'':
            out += in[i];
            break;
        case 'x': {
            int value = 0;
            int digits = 0;
            // Takes two digits at most, so \x414 is the byte 0x41 followed by the character 4. The
            // next character is tested before i moves, which leaves a non-digit to the outer loop.
            while (digits < 2 && i + 1 < in.size() && hex_value(in[i + 1]) >= 0) {
                value = value * 16 + hex_value(in[++i]);
                ++digits;
            }
            if (digits == 0) {
                err = "\\x without hex digits";
                return false;
            }
            out += static_cast<char>(value);
            break;
        }
        default:
            err = std::string("unknown escape \\") + in[i];
            return false;
        }
    }
    return true;
}

std::vector<std::string> split_words(std::string_view payload)
{
    std::vector<std::string> words;
    size_t start = 0;
    // An empty payload gives no words, but a trailing space gives a last empty one: "a " becomes
    // "a" and "".
    while (start <= payload.size() && !payload.empty()) {
        size_t end = payload.find(' ', start);
        if (end == std::string_view::npos)
            end = payload.size();
        std::string_view field = payload.substr(start, end - start);
        std::string decoded;
        std::string err;
        // Without this case the marker would decode to two quote characters. A field that fails to
        // decode is kept as it was written.
        if (field == "\"\"")
            decoded.clear();
        else if (!unescape(field, decoded, err))
            decoded = std::string(field);
        words.push_back(decoded);
        start = end + 1;
        if (end == payload.size())
            break;
    }
    return words;
}

} // namespace rig::protocol
