// SPDX-License-Identifier: BSD-3-Clause
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

double median(Values values)
{
    // Dropping NaN first keeps untaken figures out of the count: {3, NaN, 1, 2, 10} becomes {1, 2,
    // 3, 10}, whose median is 2.5.
    values = known_values(std::move(values));
    if (values.empty())
        return kNan;
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(Values values, double p)
{
    if (values.empty())
        return kNan;
    std::sort(values.begin(), values.end());
    // Ten values at p = 0.95 give ceil(9.5) = 10, so index 9. A p of 0 gives rank 0, raised to 1
    // below so that the index cannot wrap; p must not exceed 1.
    size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::max<size_t>(rank, 1) - 1];
}

Values known_values(Values values)
{
    // NaN has to go before the sort, because it compares false with everything and breaks the
    // ordering std::sort relies on.
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
        values.end());
    std::sort(values.begin(), values.end());
    return values;
}

Values combine(const Values &a, const Values &b, const std::function<double(double, double)> &op)
{
    Values out;
    // Pairs by index and stops at the shorter list, so both must still be in run order, not
    // sorted.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        out.push_back(op(a[i], b[i]));
    return out;
}

double ratio(double a, double b)
{
    return a / b;
}

double difference(double a, double b)
{
    return a - b;
}

std::string fixed(double value, int digits)
{
    if (std::isnan(value))
        return "n/a";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string signed_fixed(double value, int digits)
{
    // NaN >= 0 is false, so an untaken figure stays "n/a" without a plus.
    return (value >= 0 ? "+" : "") + fixed(value, digits);
}

std::string spread(const Values &values, int digits, bool sign)
{
    const Values v = known_values(values);
    if (v.empty())
        return "n/a";
    auto f = [&](double x) { return sign ? signed_fixed(x, digits) : fixed(x, digits); };
    return f(v.front()) + " / " + f(median(v)) + " / " + f(v.back());
}

std::string yes(bool met)
{
    return met ? "yes" : "NO";
}

} // namespace bench
