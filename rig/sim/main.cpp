// SPDX-License-Identifier: BSD-3-Clause
#include "sim.h"

// Hands the arguments to run_simulator and returns its exit status.
int main(int argc, char **argv)
{
    return rig::sim::run_simulator(argc, argv);
}
