// SPDX-License-Identifier: BSD-3-Clause
#include "exit_status.h"

#include <cstdio>

namespace rig::protocol {

int cannot_run(const std::string &program, const std::string &why)
{
    std::fprintf(stderr, "%s: cannot run: %s\n", program.c_str(), why.c_str());
    return kCannotRun;
}

} // namespace rig::protocol
