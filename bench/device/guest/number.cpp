// SPDX-License-Identifier: BSD-3-Clause
#include "number.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace device_bench {

bool parse_number(const std::string &text, int64_t &value)
{
    char *end = nullptr;
    // strtoll reports overflow through errno but never clears it, so an old error would fail a
    // good number.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // Rejects text without digits and trailing text such as "12x"; value is then left untouched.
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    value = parsed;
    return true;
}

pid_t parse_pid(const std::string &text)
{
    int64_t value = 0;
    if (!parse_number(text, value) || value < 1 || value > std::numeric_limits<pid_t>::max())
        return -1;
    return static_cast<pid_t>(value);
}

} // namespace device_bench
