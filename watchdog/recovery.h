// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Logs one modem state report; after a restart (any value but 0) stops the application
// services and restarts the voice server.
void tavrel_process_modem_reset(int restart);
