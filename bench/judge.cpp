// SPDX-License-Identifier: BSD-3-Clause
#include "judge.h"

#include <algorithm>
#include <cmath>

namespace bench {

bool meets(const Target &target, double value)
{
    if (std::isnan(value))
        return false;
    const double scale = std::pow(10.0, target.digits);
    const double shown = std::round(value * scale);
    const double limit = std::round(target.limit * scale);
    switch (target.compare) {
    case Compare::at_least:
        return shown >= limit;
    case Compare::at_most:
        return shown <= limit;
    case Compare::exactly:
        return shown == limit;
    }
    return false;
}

std::string target_text(const Target &target)
{
    switch (target.compare) {
    case Compare::at_least:
        return ">= " + fixed(target.limit, target.digits);
    case Compare::at_most:
        return "<= " + fixed(target.limit, target.digits);
    case Compare::exactly:
        break;
    }
    return fixed(target.limit, target.digits);
}

std::string verdict(const Target &target, const Values &runs)
{
    const Values v = known_values(runs);
    if (v.empty())
        return "n/a";
    const size_t good = static_cast<size_t>(
        std::count_if(v.begin(), v.end(), [&](double x) { return meets(target, x); }));
    std::string met = yes(meets(target, median(v)));
    if (v.size() == 1 || good == v.size())
        return met;
    return met + " (" + std::to_string(good) + " of " + std::to_string(v.size()) + " runs)";
}

Target call_target(const CallFloor &floor)
{
    return {floor.call, Compare::at_most, floor.per_report, kCallsTarget.digits};
}

Target wakeups_target(double idle_s)
{
    Target target = kWakeupsTarget;
    target.limit = std::ceil(idle_s * kWakeupsTarget.limit / kIdleWindowS);
    return target;
}

} // namespace bench
