// SPDX-License-Identifier: BSD-3-Clause
// What each typed line stands for.
#include "protocol/typed.h"

#include <gtest/gtest.h>

namespace rig::protocol {
namespace {

// Checks the command that typed_command builds from a typed line. A line that matches no command
// becomes a post with its text escaped and a newline added.
struct TypedRow {
    const char *typed;
    const char *command;
};

class Typed : public testing::TestWithParam<TypedRow> {};

TEST_P(Typed, StandsForCommand)
{
    const TypedRow &row = GetParam();
    EXPECT_EQ(typed_command(row.typed), row.command);
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, Typed,
    testing::Values(TypedRow{"1", "post 1\\n"}, TypedRow{"", "post \\n"},
                    TypedRow{"a\tb \\", "post a\\tb \\\\\\n"}, TypedRow{"empty", "post-empty"},
                    TypedRow{"error EIO", "post-error EIO"}, TypedRow{"error", "post error\\n"},
                    TypedRow{"restart", "restart-services"},
                    TypedRow{"restart-services", "restart-services"},
                    TypedRow{"kmsg refuse", "kmsg refuse"}, TypedRow{"kmsg accept", "kmsg accept"},
                    TypedRow{"kmsg refus", "kmsg refus"}, TypedRow{"signal TERM", "signal TERM"},
                    TypedRow{"run ls", "run ls"}, TypedRow{"crash", "crash"},
                    TypedRow{"quit", "quit"}, TypedRow{"quit now", "post quit now\\n"},
                    TypedRow{"ping", "post ping\\n"}));

} // namespace
} // namespace rig::protocol
