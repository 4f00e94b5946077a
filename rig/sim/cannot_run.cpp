// SPDX-License-Identifier: BSD-3-Clause
#include "cannot_run.h"

#include "protocol/exit_status.h"

#include <cstdio>
#include <cstring>

namespace rig::sim {

using namespace protocol;

// Reports on stderr why the machine cannot host the simulator and hands back the exit status for
// it.
int cannot_run(const std::string &what, int err)
{
    std::fprintf(stderr, "modem-sim: cannot run: %s: %s\n", what.c_str(), std::strerror(err));
    return kCannotRun;
}

} // namespace rig::sim
