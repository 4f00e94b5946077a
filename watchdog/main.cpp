// SPDX-License-Identifier: BSD-3-Clause
#include <pthread.h>
#include <unistd.h>

#include "trace.h"
#include "watcher.h"

namespace {

constexpr unsigned idle_period_seconds = 10;

// The daemon takes no arguments, so no --version: `strings` finds this in the binary, stripped
// or not. Kept by the compiler (used) and by the linker's section collection (retain).
[[gnu::used, gnu::retain]] constexpr char version_text[] = "modem-watchdog " MODEM_WATCHDOG_VERSION;

// Its name and the "creat" messages are printed: the output, not typos to correct.
void tavirel_monitor_modem_reset_pthread()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int created =
        pthread_create(&thread, &attr, tavirel_monitor_modem_reset_process, nullptr);
    pthread_attr_destroy(&attr);

    if (created != 0) {
        trace_line(" creat thread failed!!! \n");
        return;
    }
    trace_line(" creat thread success!!! \n");
}

} // namespace

int main()
{
    tavirel_monitor_modem_reset_pthread();
    // All the work is on the watcher thread; a signal is the only way out.
    for (;;)
        sleep(idle_period_seconds);
}
