// SPDX-License-Identifier: BSD-3-Clause
#include "lines.h"

#include <cstring>

namespace rig::protocol {

// Cuts arriving chunks into lines and carries the unfinished tail in the LineBuffer, so each
// stream needs its own. take_lines lets a line grow without limit, while take_command_lines uses
// dropping to skip the rest of an overlong one across calls.
std::vector<std::string> take_lines(LineBuffer &buf, const char *data, size_t size)
{
    std::vector<std::string> lines;
    buf.partial.append(data, size);
    size_t start = 0;
    size_t nl;
    while ((nl = buf.partial.find('\n', start)) != std::string::npos) {
        lines.push_back(buf.partial.substr(start, nl - start));
        start = nl + 1;
    }
    buf.partial.erase(0, start);
    return lines;
}

std::vector<CommandLine> take_command_lines(LineBuffer &buf, const char *data, size_t size)
{
    std::vector<CommandLine> lines;
    for (size_t i = 0; i < size;) {
        const char *nl = static_cast<const char *>(memchr(data + i, '\n', size - i));
        const size_t end = nl == nullptr ? size : static_cast<size_t>(nl - data);
        if (!buf.dropping)
            buf.partial.append(data + i, end - i);
        // Tested before the newline is acted on, so the entry is given once: dropping then bars
        // this branch and the push below until the line ends.
        if (!buf.dropping && buf.partial.size() > kLongestCommand) {
            lines.push_back({"", true});
            buf.partial.clear();
            buf.dropping = true;
        }
        if (nl == nullptr)
            break;
        if (!buf.dropping)
            lines.push_back({buf.partial, false});
        buf.partial.clear();
        buf.dropping = false;
        i = end + 1;
    }
    return lines;
}

} // namespace rig::protocol
