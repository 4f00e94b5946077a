// SPDX-License-Identifier: BSD-3-Clause
// The commands where the devices differ, and a few where they agree, sent to the running
// simulated and booted devices: each answers as its declaration says.
#include "client/client.h"
#include "device/guest/device_traits.h"
#include "sim/sim_traits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace modem_sim {
namespace {

// Starts a device program, sends it command lines through a client, and compares the replies with
// rows of expected answers. Both tests begin with the shared rows from agreed_rows, then append
// the ones where their device differs, building refusal texts from the same traits the device
// declares. A device that cannot be started here skips its test instead of failing it.
struct Expected {
    const char *line;
    bool ok;
    std::string message; // the whole error text, or the ok payload's start
};

// Rebuilds the refusal from the traits, so a reworded limit changes the expectation with it. The
// text carries no leading "error ", because the result's ok flag already holds that.
std::string cannot(const DeviceTraits &traits, const char *word, const char *limit)
{
    return std::string(word) + ": not on the " + traits.device + ": " + limit;
}

std::vector<Expected> agreed_rows()
{
    return {{"ping", true, "ping"},
            {"post-error EBOGUS", false, "post-error: unknown errno name: EBOGUS"},
            {"kmsg bogus", false, "unknown or malformed command: kmsg bogus"},
            {"nonsense", false, "unknown or malformed command: nonsense"},
            {"", false, "empty command"}};
}

// Rows run in order against one running device, so state left by a row is still there for the
// next. The checks are EXPECT, so one wrong answer doesn't hide those after it.
void expect_answers(SimClient &device, const std::vector<Expected> &rows)
{
    for (const Expected &row : rows) {
        const CommandResult result = device.command(row.line, Timeout(20000));
        EXPECT_EQ(result.ok, row.ok) << row.line << ": " << result.message;
        // An ok payload's count or output varies: its start is what is the same.
        const std::string got =
            row.ok ? result.message.substr(0, row.message.size()) : result.message;
        EXPECT_EQ(got, row.message) << row.line;
    }
}

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in, which has to be the test body. Skipping is tested first, as a skipped device would
// otherwise be judged by ready().
#define START_OR_SKIP(device)                                                                      \
    do {                                                                                           \
        if ((device).skipped())                                                                    \
            GTEST_SKIP() << (device).skip_reason();                                                \
        ASSERT_TRUE((device).ready()) << (device).sim_stderr();                                    \
    } while (0)

TEST(Answers, Simulated)
{
    const DeviceTraits &traits = sim_traits();
    SimClient sim(MODEM_SIM_PATH, {"--", SIM_TEST_READER_PATH, "p"});
    START_OR_SKIP(sim);
    std::vector<Expected> rows = agreed_rows();
    const char *limit = traits.limits.device_commands;
    // Refuse comes before accept, so the later rows run after the device was told to accept again.
    rows.push_back({"kmsg refuse", true, "kmsg refuse"});
    rows.push_back({"kmsg accept", true, "kmsg accept"});
    rows.push_back({"waiting", false, cannot(traits, "waiting", limit)});
    rows.push_back({"queued", false, cannot(traits, "queued", limit)});
    rows.push_back({"run true", false, cannot(traits, "run", limit)});
    expect_answers(sim, rows);
}

TEST(Answers, Booted)
{
#if defined(MODEM_DEVICE_PATH) && defined(MODEM_DEVICE_DAEMON)
    const DeviceTraits &traits = modem_device::device_traits();
    SimClient device(MODEM_DEVICE_PATH, {"--", MODEM_DEVICE_DAEMON}, Timeout(90000));
    START_OR_SKIP(device);
    std::vector<Expected> rows = agreed_rows();
    const char *limit = traits.limits.kmsg_refuse;
    rows.push_back({"kmsg refuse", false, cannot(traits, "kmsg", limit)});
    rows.push_back({"kmsg accept", false, cannot(traits, "kmsg", limit)});
    // The trailing space leaves the count out of the comparison but still requires something to
    // follow the word.
    rows.push_back({"waiting", true, "waiting "});
    rows.push_back({"queued", true, "queued 0"});
    rows.push_back({"run true", true, "run 0"});
    expect_answers(device, rows);
#else
    GTEST_SKIP() << "the booted device is not built";
#endif
}

} // namespace
} // namespace modem_sim
