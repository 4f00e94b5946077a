// SPDX-License-Identifier: BSD-3-Clause
// A trivial stand-in daemon for the simulator's own tests; runs one step per argument:
//   r<N>    lseek tavo_state to 0 and read N bytes   w<a|b>  open /dev/kmsg, write a then b
//   c<N>    read N more bytes where the last read ended
//   x<cmd>  system(cmd)                              p       wait for a signal forever
//   l       open tavo_state without O_CLOEXEC and keep it (a leak the fd reports must show)
// and traces each result as one stderr line.
#include "protocol/escape.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kAttr[] = "/sys/class/remoteproc/remoteproc0/tavo_state";

void trace(const std::string &line)
{
    std::string out = line + "\n";
    ssize_t ignored = write(2, out.data(), out.size());
    (void)ignored;
}

std::string errno_text(int err)
{
    const char *name = strerrorname_np(err);
    return name != nullptr ? name : std::to_string(err);
}

void read_step(int &fd, size_t size, bool rewind)
{
    if (fd < 0) {
        fd = open(kAttr, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            trace("attr open failed " + errno_text(errno));
            return;
        }
    }
    std::string buf(size, '\0');
    if (rewind)
        lseek(fd, 0, SEEK_SET);
    ssize_t n = read(fd, buf.data(), size);
    if (n < 0)
        trace("read " + std::to_string(size) + " failed " + errno_text(errno));
    else
        trace("read " + std::to_string(size) + " got " + std::to_string(n) + " " +
              rig::protocol::esc_word(buf.substr(0, static_cast<size_t>(n))));
}

void write_step(const std::string &text_step)
{
    std::string text;
    std::string err;
    if (!rig::protocol::unescape(text_step, text, err)) {
        trace("bad write step: " + err);
        return;
    }
    int fd = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        trace("kmsg open failed " + errno_text(errno));
        return;
    }
    size_t start = 0;
    for (;;) {
        size_t bar = text.find('|', start);
        std::string piece = text.substr(start, bar == std::string::npos ? bar : bar - start);
        if (write(fd, piece.data(), piece.size()) < 0)
            trace("kmsg write failed " + errno_text(errno));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    close(fd);
    trace("kmsg written");
}

} // namespace

int main(int argc, char **argv)
{
    int fd = -1;
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        char op = step.empty() ? '?' : step[0];
        std::string arg = step.substr(step.empty() ? 0 : 1);
        if (op == 'r' || op == 'c') {
            read_step(fd, std::strtoul(arg.c_str(), nullptr, 10), op == 'r');
        } else if (op == 'w') {
            write_step(arg);
        } else if (op == 'x') {
            int status = std::system(arg.c_str());
            trace("system " + arg + " = " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
        } else if (op == 'l') {
            int leaked = open(kAttr, O_RDONLY);
            trace(leaked < 0 ? "leak open failed " + errno_text(errno) : "leaked");
        } else if (op == 'p') {
            for (;;)
                pause();
        } else {
            trace("unknown step " + step);
            return 2;
        }
    }
    trace("done");
    return 0;
}
