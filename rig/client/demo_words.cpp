// SPDX-License-Identifier: BSD-3-Clause
// The demo's reader: copies a device's --interactive output as it comes and writes under each
// event, after "# ", what it means in words.
//   DEVICE --interactive -- DAEMON... | demo-words
#include "words.h"

#include "common/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Under the event's text, past its "[   1.000] " time.
constexpr char kWordsIndent[] = "           # ";

bool write_all(const std::string &text)
{
    if (rig::common::write_all(STDOUT_FILENO, text))
        return true;
    std::fprintf(stderr, "demo-words: write: %s\n", std::strerror(errno));
    return false;
}

} // namespace

int main()
{
    rig::client::WordsContext context;
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::fprintf(stderr, "demo-words: read: %s\n", std::strerror(errno));
            return 1;
        }
        if (n == 0)
            return write_all(line.empty() ? "" : "\n") ? 0 : 1;
        // Written as it comes, so that a prompt with no newline yet shows at once.
        std::string out;
        for (ssize_t i = 0; i < n; ++i) {
            out += buffer[i];
            if (buffer[i] != '\n') {
                line += buffer[i];
                continue;
            }
            const std::string words = rig::client::event_words(line, context);
            if (!words.empty())
                out += kWordsIndent + words + "\n";
            line.clear();
        }
        if (!write_all(out))
            return 1;
    }
}
