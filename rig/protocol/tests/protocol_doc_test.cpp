// SPDX-License-Identifier: BSD-3-Clause
// PROTOCOL.md's list of commands is the command table's: a row added, changed or dropped in
// one and not the other fails here, with the text the document should hold.
#include "common/files.h"
#include "protocol/command.h"

#include <gtest/gtest.h>

namespace rig::protocol {
namespace {

TEST(ProtocolDoc, CommandListIsTheTables)
{
    const std::optional<std::string> doc = common::read_file(PROTOCOL_MD_PATH);
    ASSERT_TRUE(doc) << PROTOCOL_MD_PATH;
    const std::string table = commands_markdown();
    EXPECT_NE(doc->find(table), std::string::npos)
        << PROTOCOL_MD_PATH << " should hold, under Commands:\n"
        << table;
}

} // namespace
} // namespace rig::protocol
