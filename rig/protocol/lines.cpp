// SPDX-License-Identifier: BSD-3-Clause
#include "lines.h"

namespace modem_sim {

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

} // namespace modem_sim
