// SPDX-License-Identifier: BSD-3-Clause
// The escapes of payloads and commands, and that decoding undoes them.
#include "protocol/escape.h"
#include "protocol/out_event.h"

#include <gtest/gtest.h>

namespace rig::protocol {
namespace {

// Table-driven checks that escaping and decoding agree. One table takes each raw string through
// esc_text and esc_word, then back through unescape and split_words, so a single row pins both
// directions. A second table feeds unescape alone, with further escapes it accepts and malformed
// ones it refuses. The last test checks that the text of an event joins its parts with a space and
// that an error's text comes out escaped exactly once.
struct EscapeRow {
    std::string raw;
    const char *text; // esc_text
    const char *word; // esc_word
};

class Escapes : public testing::TestWithParam<EscapeRow> {};

TEST_P(Escapes, TextAndWordAndBack)
{
    const EscapeRow &row = GetParam();
    EXPECT_EQ(esc_text(row.raw), row.text);
    EXPECT_EQ(esc_word(row.raw), row.word);
    std::string back;
    std::string err;
    ASSERT_TRUE(unescape(row.text, back, err)) << err;
    EXPECT_EQ(back, row.raw);
    // The count is asserted before the element is read, since [0] on an empty result would be
    // undefined. It also shows that a raw string with spaces, or an empty one written as a pair of
    // quotes, stays one word.
    ASSERT_EQ(split_words(row.word).size(), 1U);
    EXPECT_EQ(split_words(row.word)[0], row.raw);
}

// The last row passes a length of 4 because its raw string starts with NUL, where a plain C string
// would end.
INSTANTIATE_TEST_SUITE_P(
    Protocol, Escapes,
    testing::Values(EscapeRow{"plain", "plain", "plain"},
                    EscapeRow{"two words", "two words", "two\\x20words"}, EscapeRow{"", "", "\"\""},
                    EscapeRow{"say \"hi\"", "say \"hi\"", "say\\x20\\x22hi\\x22"},
                    EscapeRow{"a\\b", "a\\\\b", "a\\\\b"},
                    EscapeRow{"\n\t\r", "\\n\\t\\r", "\\n\\t\\r"},
                    EscapeRow{std::string("\0\x1f\x7f\xff", 4), "\\x00\\x1f\\x7f\\xff",
                              "\\x00\\x1f\\x7f\\xff"}));

struct UnescapeRow {
    const char *escaped;
    std::string decoded; // when it decodes
    const char *error;   // else
};

class Unescapes : public testing::TestWithParam<UnescapeRow> {};

TEST_P(Unescapes, DecodedOrRefused)
{
    const UnescapeRow &row = GetParam();
    std::string out;
    std::string err;
    const bool ok = unescape(row.escaped, out, err);
    // A row with an empty error expects success; a row with a message fails if the text decodes,
    // since "" then differs from the message.
    EXPECT_EQ(ok ? "" : err, row.error);
    EXPECT_EQ(ok ? out : "", ok ? row.decoded : "");
}

// \x takes one or two hex digits: \x414 is 0x41, the letter A, followed by a plain 4.
INSTANTIATE_TEST_SUITE_P(Protocol, Unescapes,
                         testing::Values(UnescapeRow{"\\a\\b\\f\\v\\e", "\a\b\f\v\x1b", ""},
                                         UnescapeRow{"\\0\\\"\\'", std::string("\0\"'", 3), ""},
                                         UnescapeRow{"\\x4", "\x04", ""},
                                         UnescapeRow{"\\x414", "A4", ""},
                                         UnescapeRow{"\\xg", "", "\\x without hex digits"},
                                         UnescapeRow{"end\\", "", "trailing backslash"},
                                         UnescapeRow{"\\q", "", "unknown escape \\q"}));

TEST(OutEvents, TextAndErrorEscapedOnce)
{
    EXPECT_EQ(event_text({"ok", "post 2"}), "ok post 2");
    EXPECT_EQ(event_text({"ready", ""}), "ready");
    EXPECT_EQ(event_text(error_event("post: a\\b\n")), "error post: a\\\\b\\n");
}

} // namespace
} // namespace rig::protocol
