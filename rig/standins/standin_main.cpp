// SPDX-License-Identifier: BSD-3-Clause
#include <cstdio>

#include "standin.h"

// The stand-ins of the device's programs, one static binary chosen by the name it runs under:
// a small static binary starts in a fraction of the time the simulator's own would take, and
// the reaction times measured through it are the daemon's, not the stand-ins'.
int main(int argc, char **argv)
{
    const int rc = rig::standins::run_standin(argc, argv);
    if (rc >= 0)
        return rc;
    std::fprintf(stderr, "modem-sim-standin: %s is not a stand-in's name\n", argv[0]);
    return 2;
}
