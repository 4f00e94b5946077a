#include "sim.h"
#include "standin.h"

int main(int argc, char **argv)
{
    // One binary: under a stand-in's name it is that stand-in, otherwise the simulator.
    int rc = modem_sim::run_standin(argc, argv);
    if (rc >= 0)
        return rc;
    return modem_sim::run_simulator(argc, argv);
}
