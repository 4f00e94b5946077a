// SPDX-License-Identifier: BSD-3-Clause
// The statistics of the figures: figures not taken (NaN) count as no value.
#pragma once

#include <limits>
#include <vector>

namespace bench {

// A figure that was not taken.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

double median(std::vector<double> values);
// The value at rank ceil(p * n) of the sorted values.
double percentile(std::vector<double> values, double p);
// The values taken, sorted.
std::vector<double> known_values(std::vector<double> values);

} // namespace bench
