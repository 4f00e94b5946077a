// SPDX-License-Identifier: BSD-3-Clause
#include "names.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

namespace modem_sim {

namespace {

// errno and signal numbers are small; a longer run of digits is no name of one.
constexpr size_t kNameDigits = 4;

// Counts leading zeros too, so "00005" gives -1 here although decimal_number alone would read 5.
int small_number(std::string_view s)
{
    return s.size() <= kNameDigits ? decimal_number(s) : -1;
}

} // namespace

int decimal_number(std::string_view text)
{
    // Nine digits reach 999999999 at most, which fits a 32-bit int, so the sum below cannot
    // overflow.
    if (text.empty() || text.size() > kDecimalDigits)
        return -1;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

int errno_from_name(std::string_view name)
{
    int number = small_number(name);
    if (number > 0)
        return number;
    for (int err = 1; err < 4096; ++err) {
        const char *known = strerrorname_np(err);
        if (known != nullptr && name == known)
            return err;
    }
    return -1;
}

std::string errno_name(int err)
{
    const char *known = strerrorname_np(err);
    return known != nullptr ? known : std::to_string(err);
}

int signal_from_name(std::string_view name)
{
    int number = small_number(name);
    if (number > 0 && number < NSIG)
        return number;
    if (name.substr(0, 3) == "SIG")
        name.remove_prefix(3);
    for (int sig = 1; sig < NSIG; ++sig) {
        const char *known = sigabbrev_np(sig);
        if (known != nullptr && name == known)
            return sig;
    }
    return -1;
}

std::string signal_name(int sig)
{
    const char *known = sigabbrev_np(sig);
    return known != nullptr ? known : std::to_string(sig);
}

std::string status_text(int wstatus)
{
    if (WIFEXITED(wstatus))
        return "exit " + std::to_string(WEXITSTATUS(wstatus));
    if (WIFSIGNALED(wstatus))
        return "signal " + signal_name(WTERMSIG(wstatus));
    // Reached by a status that is neither an exit nor a death by signal, such as that of a stopped
    // child.
    return "unknown " + std::to_string(wstatus);
}

} // namespace modem_sim
