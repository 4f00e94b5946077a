// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Writes the formatted text and a newline to the kernel log as one record; a line that cannot
// be written is dropped without a report.
[[gnu::format(printf, 1, 2)]] void kmsg_printf(const char *format, ...);
