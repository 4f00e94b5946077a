// SPDX-License-Identifier: BSD-3-Clause
// The one judge of a figure against its target (targets.h), for both benches and the tests.
#pragma once

#include <string>

#include "stats.h"
#include "targets.h"

namespace bench {

// Whether the value, rounded to the target's decimals, meets it; a figure not taken does not.
bool meets(const Target &target, double value);

// ">= 5.00", "<= 1.25", "2".
std::string target_text(const Target &target);

// "yes" or "NO" for the median run, the runs that miss counted when there are several; "n/a"
// without values.
std::string verdict(const Target &target, const Values &runs);

// A call's floor as a target of its own.
Target call_target(const CallFloor &floor);

// The wake-up target over another idle time: one wake-up per sleep begun in it.
Target wakeups_target(double idle_s);

} // namespace bench
