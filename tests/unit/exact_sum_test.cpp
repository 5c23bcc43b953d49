// The exact sums on their own: rounding cases across the float range, each
// against the value worked out by hand and against the reference's own
// big-integer sum, and long random runs of values joining and leaving.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "exact_sum.hpp"
#include "model.hpp"

namespace {

float bits_float(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

const float denormal_min = bits_float(0x00000001);
const float denormal_max = bits_float(0x007fffff);

bool same_bits(extended a, extended b)
{
    extended_bits x = extended_to_bits(a), y = extended_to_bits(b);
    return x.sign_exponent == y.sign_exponent && x.significand == y.significand;
}

std::string show(extended x)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", (double)x);
    return buf;
}

struct rounding_case
{
    const char *name;
    std::vector<float> in;      // added
    std::vector<float> out;     // then taken away again
    extended sum;               // the sum, rounded to nearest, ties to even
    extended squares;           // the sum of squares, likewise
};

void PrintTo(const rounding_case &c, std::ostream *os) { *os << c.name; }

struct Rounding : ::testing::TestWithParam<rounding_case>
{
};

TEST_P(Rounding, IsNearestTiesToEven)
{
    const rounding_case &c = GetParam();
    exact_values sum = {};
    exact_squares squares = {};
    std::vector<float> held = c.in;
    for (float f : c.in)
    {
        exact_add(&sum, &squares, f, false);
    }
    for (float f : c.out)
    {
        exact_add(&sum, &squares, f, true);
        held.erase(std::find_if(held.begin(), held.end(),
                                [&](float h) { return std::memcmp(&h, &f, sizeof f) == 0; }));
    }
    extended got = exact_round(&sum), got_squares = exact_round(&squares);
    EXPECT_TRUE(same_bits(got, c.sum)) << show(got) << " want " << show(c.sum);
    EXPECT_TRUE(same_bits(got_squares, c.squares))
        << show(got_squares) << " want " << show(c.squares);
    // the reference's big integers, read off bit by bit, agree
    EXPECT_TRUE(same_bits(reference::detail::exact_total(held, false), c.sum));
    EXPECT_TRUE(same_bits(reference::detail::exact_total(held, true), c.squares));
}

// written through double (exact for each), so the cases read the same
// with the hardware type and with the software one
static extended ex(double d) { return d; }
const extended two63 = ex(0x1p63);

INSTANTIATE_TEST_SUITE_P(Cases, Rounding, ::testing::Values(
    rounding_case{"empty", {}, {}, 0, 0},
    rounding_case{"cancels_to_positive_zero", {1e30f, -3.5f, denormal_min}, {1e30f, -3.5f, denormal_min}, 0, 0},
    rounding_case{"value_and_its_negative", {-7.f, 7.f}, {}, 0, 98},
    rounding_case{"smallest_denormal", {denormal_min}, {}, ex(0x1p-149), ex(0x1p-298)},
    rounding_case{"largest_denormal_twice", {denormal_max, denormal_max}, {},
                  2 * (extended)denormal_max, 2 * (extended)denormal_max * (extended)denormal_max},
    rounding_case{"float_max_and_its_negative", {FLT_MAX, -FLT_MAX, FLT_MAX}, {}, (extended)FLT_MAX,
                  3 * (extended)FLT_MAX * (extended)FLT_MAX},
    // FLT_MAX + 2^-149 needs 277 bits; the bit below the significand is 0
    rounding_case{"huge_and_tiny", {FLT_MAX, denormal_min}, {}, (extended)FLT_MAX,
                  (extended)FLT_MAX * (extended)FLT_MAX},
    rounding_case{"tiny_left_after_huge", {FLT_MAX, denormal_min, -FLT_MAX}, {-FLT_MAX, FLT_MAX},
                  ex(0x1p-149), ex(0x1p-298)},
    // 2^63 + 1/2: exactly half-way, to the even neighbour below
    rounding_case{"half_way_to_even_below", {0x1p63f, 0.5f}, {}, two63, ex(0x1p126)},
    // 2^63 + 1 + 1/2: half-way from an odd significand, so up
    rounding_case{"half_way_to_even_above", {0x1p63f, 1.f, 0.5f}, {}, two63 + 2, ex(0x1p126)},
    rounding_case{"just_above_half_way", {0x1p63f, 0.5f, denormal_min}, {}, two63 + 1,
                  ex(0x1p126)},
    rounding_case{"just_below_half_way", {0x1p63f, 0.5f, -denormal_min}, {}, two63,
                  ex(0x1p126)},
    rounding_case{"negative_half_way", {-0x1p63f, -1.f, -0.5f}, {}, -(two63 + 2), ex(0x1p126)},
    // 2^64 - 1 + 1/2 rounds up out of the significand: 2^64
    rounding_case{"carry_out_of_the_significand", {0x1p64f, -1.f, 0.5f}, {}, ex(0x1p64),
                  ex(0x1p128)},
    // squares: 2^64 + 1 ties to 2^64, 2^64 + 3 goes up to 2^64 + 4
    rounding_case{"squares_half_way_down", {0x1p32f, 1.f}, {}, ex(0x1p32) + 1, ex(0x1p64)},
    rounding_case{"squares_half_way_up", {0x1p32f, 1.f, 1.f, 1.f}, {}, ex(0x1p32) + 3,
                  ex(0x1p64) + 4}));

// Values joining and leaving at random, across the float range: after every
// change the sums match the reference's, worked out from scratch.
TEST(ExactSum, FollowsValuesInAndOut)
{
    std::mt19937 random(11);
    exact_values sum = {};
    exact_squares squares = {};
    std::vector<float> held;
    for (int i = 0; i < 20000; i++)
    {
        if (!held.empty() && random() % 5 < 2)
        {
            std::size_t at = random() % held.size();
            exact_add(&sum, &squares, held[at], true);
            held.erase(held.begin() + (long)at);
        }
        else
        {
            float f;
            do
                f = bits_float((std::uint32_t)random());
            while (!std::isfinite(f));
            if (random() % 2)  // a narrower spread, where sums cancel
                f = std::ldexp((float)((int)(random() % 2001) - 1000), (int)(random() % 40) - 20);
            exact_add(&sum, &squares, f, false);
            held.push_back(f);
        }
        if (i % 7 == 0 || held.size() < 3)
        {
            ASSERT_TRUE(same_bits(exact_round(&sum), reference::detail::exact_total(held, false)))
                << "at " << i;
            ASSERT_TRUE(same_bits(exact_round(&squares), reference::detail::exact_total(held, true)))
                << "at " << i;
        }
    }
}

// The largest sums a window can hold: 2^24 values of FLT_MAX (and their
// squares) fit the words with room for the sign.
TEST(ExactSum, HoldsAFullWindowOfTheLargestValues)
{
    exact_values sum = {};
    exact_squares squares = {};
    const int n = 1 << 24;
    for (int i = 0; i < n; i++)
    {
        exact_add(&sum, &squares, -FLT_MAX, false);
    }
    EXPECT_TRUE(same_bits(exact_round(&sum), -(extended)FLT_MAX * n));
    EXPECT_TRUE(same_bits(exact_round(&squares), (extended)FLT_MAX * (extended)FLT_MAX * n));
}

}  // namespace
