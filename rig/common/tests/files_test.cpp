// SPDX-License-Identifier: BSD-3-Clause
// A read to a descriptor's end, with or without a wait limit: what came is kept whether or not
// the end came, and a limit passed is told apart from a failed read.
#include "common/files.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace rig::common {
namespace {

struct ReadRow {
    const char *what;
    bool writer_closes; // else it stays open, writing nothing more
    int wait_ms;
    int err; // errno when the read stops short of the end, else 0
};

const ReadRow kReadRows[] = {
    {"to the end, no limit", true, -1, 0},
    {"to the end, within the limit", true, 2000, 0},
    {"nothing more within the limit", false, 50, ETIMEDOUT},
};

// What read_to_end does with "x" read before, on a pipe given "ab" by a writer that closes it
// or keeps it open: "whole DATA" or "ERRNO DATA".
std::string read_pipe(const ReadRow &row)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) < 0 || write(pipe_fds[1], "ab", 2) != 2)
        return "no pipe";
    if (row.writer_closes)
        close(pipe_fds[1]);
    std::string data = "x";
    errno = 0;
    const bool whole = read_to_end(pipe_fds[0], data, row.wait_ms);
    const int err = errno;
    close(pipe_fds[0]);
    if (!row.writer_closes)
        close(pipe_fds[1]);
    return (whole ? "whole" : std::to_string(err)) + " " + data;
}

TEST(ReadToEnd, KeepsWhatCameAndSaysWhyItStopped)
{
    for (const ReadRow &row : kReadRows)
        EXPECT_EQ(read_pipe(row), (row.err == 0 ? "whole" : std::to_string(row.err)) + " xab")
            << row.what;
}

TEST(ReadToEnd, AFailedReadIsNotAnEnd)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    std::string data;
    EXPECT_FALSE(read_to_end(pipe_fds[1], data)); // the write end cannot be read
    EXPECT_EQ(errno, EBADF);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

} // namespace
} // namespace rig::common
