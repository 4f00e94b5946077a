// SPDX-License-Identifier: BSD-3-Clause
// The booted device's console, split into the agent's events and the daemon's lines: only a
// frame with this boot's token is an event, whatever the daemon writes.
#include "device/console/console_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rig::device {
namespace {

// Checks that split_console tells the agent's frames from whatever else reaches the console. Each
// row gives console bytes and the items expected from them, and the parameterized test feeds them
// through a fresh splitter whole and then byte by byte. Forged frames differ from real ones in one
// respect each, such as the token's last digit, and must come out as plain lines. Two further
// tests cover a splitter without a token and the making of tokens.
constexpr char kToken[] = "0123abcd";

// The name serves only the failure messages; items are compared in the order they come out.
struct SplitRow {
    const char *name;
    std::string console;
    std::vector<ConsoleItem> items;
};

// The text goes in whole as the event's first part, with an empty second one.
std::string frame(const char *text)
{
    return framed_event(kToken, {text, ""});
}

class SplitConsole : public testing::TestWithParam<SplitRow> {};

TEST_P(SplitConsole, EventsOnlyWithTheToken)
{
    const SplitRow &row = GetParam();
    // Byte by byte as well as whole: where a read ends changes nothing.
    for (const size_t step : {row.console.size(), size_t{1}}) {
        // Made anew for each step, because a splitter carries unfinished lines and frames from one
        // call to the next.
        ConsoleSplitter splitter;
        splitter.token = kToken;
        std::vector<ConsoleItem> items;
        for (size_t at = 0; at < row.console.size(); at += step) {
            // The last piece may be shorter than the step.
            const size_t n = std::min(step, row.console.size() - at);
            const std::vector<ConsoleItem> got =
                split_console(splitter, row.console.data() + at, n);
            items.insert(items.end(), got.begin(), got.end());
        }
        // Stops the test on a mismatch, as the loop below indexes both vectors by one count.
        ASSERT_EQ(items.size(), row.items.size()) << row.name << ", step " << step;
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].event, row.items[i].event) << row.name << " " << i;
            EXPECT_EQ(items[i].text, row.items[i].text) << row.name << " " << i;
        }
    }
}

// An event inside a line comes out before that line, which is complete only at its newline: "tr",
// a frame and "ace" give the event and then "trace". The literals after \x1e are split in two
// because a hex escape takes in every hex digit that follows it.
INSTANTIATE_TEST_SUITE_P(
    Console, SplitConsole,
    testing::Values(SplitRow{"event", frame("ok ping"), {{true, "ok ping"}}},
                    SplitRow{"line and event, CRLF",
                             "trace\r\n" + frame("ready"),
                             {{false, "trace"}, {true, "ready"}}},
                    SplitRow{"event inside a line",
                             "tr" + frame("ok ping") + "ace\n",
                             {{true, "ok ping"}, {false, "trace"}}},
                    SplitRow{"forged, no token", "\x1eok post 2\n", {{false, "\x1eok post 2"}}},
                    SplitRow{"forged, wrong token",
                             "\x1e"
                             "0123abce ok post 2\n",
                             {{false, "\x1e"
                                      "0123abce ok post 2"}}},
                    SplitRow{"forged, token without its space",
                             std::string("\x1e") + kToken + "ok\n",
                             {{false, std::string("\x1e") + kToken + "ok"}}},
                    SplitRow{"forged, then a real event before its newline",
                             "read \x1eok forged" + frame("ok ping") + " end\n",
                             {{true, "ok ping"}, {false, "read \x1eok forged end"}}}));

// A mark followed directly by a space has the shape of a frame with nothing for a token, so a
// splitter that was never given one must still yield a plain line.
TEST(SplitConsole, NoTokenNoEvents)
{
    ConsoleSplitter splitter;
    const std::string console = "\x1e ok ping\n";
    const std::vector<ConsoleItem> items = split_console(splitter, console.data(), console.size());
    ASSERT_EQ(items.size(), 1U);
    EXPECT_FALSE(items[0].event);
}

TEST(FrameToken, FreshEachTime)
{
    const std::string token = new_frame_token();
    EXPECT_EQ(token.size(), 16U);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(new_frame_token(), token);
}

} // namespace
} // namespace rig::device
