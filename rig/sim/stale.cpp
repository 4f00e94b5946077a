// SPDX-License-Identifier: BSD-3-Clause
#include "stale.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <unistd.h>

namespace modem_sim {

void remove_stale_dirs(const std::string &base)
{
    DIR *dir = opendir(base.c_str());
    if (dir == nullptr)
        return;
    while (dirent *entry = readdir(dir)) {
        int owner = 0;
        // rmdir only succeeds once a directory is empty, so a live one is never touched.
        if (std::sscanf(entry->d_name, "modem-sim.%d", &owner) == 1 && owner > 0 &&
            kill(owner, 0) < 0 && errno == ESRCH)
            rmdir((base + "/" + entry->d_name).c_str());
    }
    closedir(dir);
}

} // namespace modem_sim
