// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Writes "func: <func>, line: <line>, " and the text unchanged to standard error, as one write.
void trace_text(const char *func, int line, const char *text);

// As trace_text, with the message formatted from format and its arguments.
[[gnu::format(printf, 3, 4)]] void trace_format(const char *func, int line, const char *format,
                                                ...);

// Callers' names and message texts are printed as they are, spelling included: they are output.
// A lone message is fixed text, never a format: a '%' in it prints as itself.
#define trace_line(text) trace_text(__func__, __LINE__, text)
#define trace_linef(...) trace_format(__func__, __LINE__, __VA_ARGS__)
