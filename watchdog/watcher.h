// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The restart value of a state text, by atoi's rules, saturating at the limits of int where
// atoi's result would be undefined.
int watcher_parse_restart_value(const char *text);

// Watcher thread body: reads every modem state report and hands it to the recovery.
// Returns only when the state attribute cannot be opened.
void *tavirel_monitor_modem_reset_process(void *unused);
