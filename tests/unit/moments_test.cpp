// The core's summary calculation on its own, over a record of its fields:
// the guards that keep a mean and a deviation defined whatever the sums.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "moments.hpp"
#include "precision.hpp"

namespace {

struct record
{
    extended AVG, ERR, val, E2, E;
};

std::string show(extended v)
{
    extended_bits b = extended_to_bits(v);
    char buf[48];
    snprintf(buf, sizeof buf, "%04x:%016llx", b.sign_exponent, (unsigned long long)b.significand);
    return buf;
}

bool same_bits(extended a, extended b)
{
    extended_bits x = extended_to_bits(a), y = extended_to_bits(b);
    return x.sign_exponent == y.sign_exponent && x.significand == y.significand;
}

struct summary_case
{
    const char *name;
    std::vector<double> values;  // added with E_add, in turn
    double mean;                 // as sent, a double
    double deviation;
};

TEST(Summary, GuardsOfTheMeanAndTheDeviation)
{
    const double inf = HUGE_VAL, nan = std::nan("");
    const double tiny = 0x1.103f8e80c5d09p-645;  // five of it round to a variance of -2^-1290
    const std::vector<summary_case> cases = {
        {"a variance rounded below zero is +0, not -0", {tiny, tiny, tiny, tiny, tiny}, tiny, 0},
        {"a NaN sum: mean and deviation 0", {1, nan, 2}, 0, 0},
        {"an infinity: mean inf, deviation 0", {1, inf, 2}, inf, 0},
        {"infinities of both signs: 0 and 0", {-inf, inf}, 0, 0},
        {"a variance beyond the double range", {1e300, 1}, 5e299, 5e299},
        {"a variance below the double range", {0x1p-600, 0}, 0x1p-601, 0x1p-601},
        {"one value", {-3}, -3, 0},
    };
    for (const summary_case &c : cases)
    {
        record x = {};
        // at the objects' x87 precision, whatever this thread's
        moments_control_word caller = moments_precision_enter();
        for (double v : c.values)
        {
            x.val = v;
            E_add(&x);
        }
        bool computed = moments_calc(&x, (extended)c.values.size());
        moments_precision_leave(caller, x);
        ASSERT_TRUE(computed) << c.name;
        double mean = (double)x.AVG, deviation = (double)x.ERR;
        EXPECT_EQ(mean, c.mean) << c.name;
        EXPECT_EQ(deviation, c.deviation) << c.name << ": " << show(x.ERR);
        EXPECT_EQ(std::signbit(deviation), std::signbit(c.deviation)) << c.name << ": " << show(x.ERR);
    }
}

TEST(Summary, NothingBelowOneValue)
{
    record x = {};
    extended before = x.AVG;
    EXPECT_FALSE(moments_calc(&x, 0));
    EXPECT_FALSE(moments_calc(&x, (extended)std::nan("")));
    EXPECT_TRUE(same_bits(x.AVG, before));
}

}  // namespace
