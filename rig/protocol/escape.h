// SPDX-License-Identifier: BSD-3-Clause
// C-style escaping shared by the simulator, its stand-ins and the test client.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rig::protocol {

// Escapes backslash, control and non-ASCII bytes; keeps spaces (for a trailing free-text field).
std::string esc_text(std::string_view s);

// Like esc_text but also escapes space and '"', and writes an empty string as "" (one field).
std::string esc_word(std::string_view s);

// Decodes \n \t \r \0 \a \b \f \v \e \\ \" \' and \xHH; on a bad escape returns false and sets err.
bool unescape(std::string_view in, std::string &out, std::string &err);

// The value of one hex digit, either case; -1 for any other character.
int hex_value(char c);

// Splits a payload of esc_word fields on single spaces and decodes each field.
std::vector<std::string> split_words(std::string_view payload);

} // namespace rig::protocol
