// SPDX-License-Identifier: BSD-3-Clause
#include "stale.h"

#include "protocol/names.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <string_view>
#include <unistd.h>

namespace modem_sim {

namespace {

constexpr std::string_view kPrefix = "modem-sim.";

// The simulator's pid in "modem-sim.<pid>.XXXXXX"; -1 for any other name.
int owner_of(std::string_view name)
{
    if (name.substr(0, kPrefix.size()) != kPrefix)
        return -1;
    name.remove_prefix(kPrefix.size());
    return decimal_number(name.substr(0, name.find('.')));
}

} // namespace

void remove_stale_dirs(const std::string &base)
{
    DIR *dir = opendir(base.c_str());
    if (dir == nullptr)
        return;
    while (dirent *entry = readdir(dir)) {
        const int owner = owner_of(entry->d_name);
        // rmdir only succeeds once a directory is empty, so a live one is never touched.
        if (owner > 0 && kill(owner, 0) < 0 && errno == ESRCH)
            rmdir((base + "/" + entry->d_name).c_str());
    }
    closedir(dir);
}

} // namespace modem_sim
