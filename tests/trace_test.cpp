// SPDX-License-Identifier: BSD-3-Clause
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "trace.h"

namespace {

// Points standard error at a packet socket for the life of the fixture: every write arrives as
// one packet, so a test sees exactly how a line was cut into writes.
class TraceTest : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets_), 0);
        const timeval timeout{5, 0};
        ASSERT_EQ(setsockopt(sockets_[1], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
        saved_stderr_ = dup(STDERR_FILENO);
        ASSERT_GE(saved_stderr_, 0);
        ASSERT_EQ(dup2(sockets_[0], STDERR_FILENO), STDERR_FILENO);
    }

    void TearDown() override
    {
        dup2(saved_stderr_, STDERR_FILENO);
        close(saved_stderr_);
        close(sockets_[0]);
        close(sockets_[1]);
    }

    // The writes made so far, one string each; with a count, waits for that many writes.
    std::vector<std::string> writes(size_t count = 0)
    {
        std::vector<std::string> packets;
        char packet[4096];
        for (;;) {
            const int flags = packets.size() < count ? 0 : MSG_DONTWAIT;
            const ssize_t size = recv(sockets_[1], packet, sizeof packet, flags);
            if (size < 0)
                return packets;
            packets.emplace_back(packet, static_cast<size_t>(size));
        }
    }

  private:
    int sockets_[2] = {-1, -1};
    int saved_stderr_ = -1;
};

TEST_F(TraceTest, FixedTextIsWrittenUnchangedInOneWrite)
{
    trace_line(" creat thread success!!! 100% %d %s\n");
    const int line = __LINE__ - 1;
    EXPECT_EQ(writes(), std::vector<std::string>{"func: TestBody, line: " + std::to_string(line) +
                                                 ",  creat thread success!!! 100% %d %s\n"});
}

TEST_F(TraceTest, FormatIsFilledInOneWrite)
{
    trace_linef(" get  buffer = %s, read_size: %d\n", "1\n", 2);
    const int line = __LINE__ - 1;
    EXPECT_EQ(writes(), std::vector<std::string>{"func: TestBody, line: " + std::to_string(line) +
                                                 ",  get  buffer = 1\n, read_size: 2\n"});
}

TEST_F(TraceTest, LinesOfConcurrentThreadsStayWhole)
{
    constexpr int kLinesPerThread = 200;
    constexpr size_t kLines = size_t{2} * kLinesPerThread;
    auto trace_many = [] {
        for (int i = 0; i < kLinesPerThread; ++i)
            // NOLINTNEXTLINE(bugprone-lambda-function-name): the name a lambda traces is the point
            trace_linef(" resart: %d\n", i);
    };
    std::thread first(trace_many);
    std::thread second(trace_many);
    const std::vector<std::string> packets = writes(kLines);
    first.join();
    second.join();

    ASSERT_EQ(packets.size(), kLines);
    for (const std::string &packet : packets) {
        EXPECT_EQ(packet.rfind("func: operator(), line: ", 0), 0U) << packet;
        EXPECT_EQ(packet.find('\n'), packet.size() - 1) << packet;
    }
}

} // namespace
