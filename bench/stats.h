// SPDX-License-Identifier: BSD-3-Clause
// The statistics both benches take of their figures, and how they write them: figures not taken
// (NaN) count as no value.
#pragma once

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace bench {

// A figure that was not taken.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

using Values = std::vector<double>;

double median(Values values);
// The value at rank ceil(p * n) of the sorted values (nearest rank).
double percentile(Values values, double p);
// The values taken, sorted.
Values known_values(Values values);

// a and b taken run by run (the runs take turns, so run i of each shares the machine's load).
Values combine(const Values &a, const Values &b, const std::function<double(double, double)> &op);
double ratio(double a, double b);
double difference(double a, double b);

// The figure with this many decimals, "n/a" when not taken.
std::string fixed(double value, int digits);
// The same with its sign, "+" included.
std::string signed_fixed(double value, int digits);
// "min / median / max" of per-run values.
std::string spread(const Values &values, int digits, bool sign = false);
std::string yes(bool met);

} // namespace bench
