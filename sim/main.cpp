/*
 * Passes the command line unchanged to the simulator, whose return value becomes the exit status.
 */
#include "sim.h"

int main(int argc, char **argv)
{
    return modem_sim::run_simulator(argc, argv);
}
