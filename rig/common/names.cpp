// SPDX-License-Identifier: BSD-3-Clause
#include "names.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>

namespace rig::common {

namespace {

// errno and signal numbers are small; a longer run of digits is no name of one.
constexpr size_t kNameDigits = 4;

constexpr int kErrnoLimit = 4096;

using NameOf = const char *(*)(int);

int small_number(std::string_view s)
{
    return s.size() <= kNameDigits ? decimal_number(s) : -1;
}

// The number from 1 below LIMIT that NAME_OF names so; -1 for none.
int number_named(std::string_view name, int limit, NameOf name_of)
{
    for (int number = 1; number < limit; ++number) {
        const char *known = name_of(number);
        if (known != nullptr && name == known)
            return number;
    }
    return -1;
}

std::string name_or_number(int number, NameOf name_of)
{
    const char *known = name_of(number);
    return known != nullptr ? known : std::to_string(number);
}

} // namespace

int decimal_number(std::string_view text)
{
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
    const int number = small_number(name);
    return number > 0 ? number : number_named(name, kErrnoLimit, strerrorname_np);
}

std::string errno_name(int err)
{
    return name_or_number(err, strerrorname_np);
}

int signal_from_name(std::string_view name)
{
    const int number = small_number(name);
    if (number > 0 && number < NSIG)
        return number;
    if (name.substr(0, 3) == "SIG")
        name.remove_prefix(3);
    return number_named(name, NSIG, sigabbrev_np);
}

std::string signal_name(int sig)
{
    return name_or_number(sig, sigabbrev_np);
}

std::string path_state_text(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) < 0)
        return "absent";
    const char *type = S_ISREG(st.st_mode)   ? "file"
                       : S_ISDIR(st.st_mode) ? "dir"
                       : S_ISLNK(st.st_mode) ? "symlink"
                       : S_ISCHR(st.st_mode) ? "chardev"
                                             : "other";
    return std::string("present ") + type + " " + std::to_string(st.st_size);
}

std::string status_text(int wstatus)
{
    if (WIFEXITED(wstatus))
        return "exit " + std::to_string(WEXITSTATUS(wstatus));
    if (WIFSIGNALED(wstatus))
        return "signal " + signal_name(WTERMSIG(wstatus));
    return "unknown " + std::to_string(wstatus);
}

} // namespace rig::common
