// The exact sums on their own, in the value type of the build (float, or
// double for PD_FLOATSIZE=64): rounding cases across its range, each
// against the value worked out by hand and against the reference's own
// big-integer sum, and long random runs of values joining and leaving.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "exact_sum.hpp"
#include "model.hpp"

using exact_values = exact_layout<pd_value>::values;
using exact_squares = exact_layout<pd_value>::squares;

namespace {

float bits_float(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

const float denormal_min = bits_float(0x00000001);
const float denormal_max = bits_float(0x007fffff);

double bits_double(std::uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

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
    std::vector<pd_value> in;   // added
    std::vector<pd_value> out;  // then taken away again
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
    std::vector<pd_value> held = c.in;
    for (pd_value f : c.in)
    {
        exact_add(&sum, &squares, f, false);
    }
    for (pd_value f : c.out)
    {
        exact_add(&sum, &squares, f, true);
        held.erase(std::find_if(held.begin(), held.end(),
                                [&](pd_value h) { return std::memcmp(&h, &f, sizeof f) == 0; }));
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

std::vector<rounding_case> float_cases()
{
    return {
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
                  ex(0x1p64) + 4},
    // the bits below the rounding bit sit in the rounding bit's own word
    rounding_case{"sticky_in_the_rounding_word", {0x1p63f, 0.5f, 0x1p-10f}, {}, two63 + 1,
                  ex(0x1p126)}};
}

// What only a double can be: its denormals, its largest values, squares
// of 106 bits (three words), ties among them.  Each expected square is one
// rounding of the exact sum.
std::vector<rounding_case> double_cases()
{
#if PD_FLOATSIZE == 64
    const double tiny = bits_double(1), big_denormal = bits_double(0x000fffffffffffff);
    const extended emax = DBL_MAX, third = 1.0 / 3;
    // (2^32 + 1) * 2^-600: its square, 2^64 + 2^33 + 1 in units of
    // 2^-1200, is a tie of 65 bits
    const double odd = 0x1.00000001p-568;
    const extended odd_square_even = ex(0x1p-568) * ex(0x1p-568) + ex(0x1p-567) * ex(0x1p-600);
    return {
        {"smallest_double_denormal", {tiny, tiny, -tiny, tiny}, {}, ex(0x1p-1073),
         4 * ex(tiny) * ex(tiny)},
        {"largest_double_denormal", {big_denormal}, {}, ex(big_denormal),
         ex(big_denormal) * ex(big_denormal)},
        {"double_max_and_its_negative", {DBL_MAX, -DBL_MAX}, {}, 0, 2 * emax * emax},
        {"tiny_left_after_double_max", {DBL_MAX, tiny, -DBL_MAX, DBL_MAX}, {DBL_MAX},
         ex(tiny), 2 * emax * emax},
        {"many_double_max", std::vector<pd_value>(1024, DBL_MAX), {}, 1024 * emax,
         1024 * emax * emax},
        {"square_of_a_third", {1.0 / 3}, {}, third, third * third},
        {"far_apart", {0x1p900, -0x1p900, 0x1p-1000, 3.0}, {3.0}, ex(0x1p-1000),
         2 * ex(0x1p900) * ex(0x1p900)},
        {"tie_to_even_double", {0x1p63, 0.5}, {}, two63, ex(0x1p126)},
        {"tie_broken_by_a_denormal", {0x1p63, 0.5, tiny}, {}, two63 + 1, ex(0x1p126)},
        {"negative_tie_up", {-0x1p63, -1.0, -0.5}, {}, -(two63 + 2), ex(0x1p126)},
        {"square_tie_to_even", {odd}, {}, ex(odd), odd_square_even},
        {"square_tie_broken_by_a_denormal", {odd, tiny}, {}, ex(odd),
         odd_square_even + ex(0x1p-599) * ex(0x1p-600)},
    };
#else
    return {};
#endif
}

std::vector<rounding_case> all_cases()
{
    std::vector<rounding_case> cases = float_cases();
    if (sizeof(pd_value) == 8)
        for (const rounding_case &c : double_cases())
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, Rounding, ::testing::ValuesIn(all_cases()));

// Values joining and leaving at random, across the whole range of the
// value type: after every change the sums match the reference's, worked
// out from scratch.
pd_value random_finite(std::mt19937_64 &random)
{
    pd_value f;
    do
    {
        std::uint64_t bits = random();
        if (sizeof f == 4)
            f = bits_float((std::uint32_t)bits);
        else
            f = (pd_value)bits_double(bits);
    } while (!std::isfinite(f));
    return f;
}

TEST(ExactSum, FollowsValuesInAndOut)
{
    std::mt19937_64 random(11);
    exact_values sum = {};
    exact_squares squares = {};
    std::vector<pd_value> held;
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
            pd_value f = random_finite(random);
            if (random() % 2)  // a narrower spread, where sums cancel
                f = std::ldexp((pd_value)((int)(random() % 2001) - 1000), (int)(random() % 40) - 20);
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

// The largest sums a window can hold: 2^24 values of the largest finite
// value (and their squares) fit the words with room for the sign.
TEST(ExactSum, HoldsAFullWindowOfTheLargestValues)
{
    exact_values sum = {};
    exact_squares squares = {};
    const int n = 1 << 24;
    const pd_value largest = std::numeric_limits<pd_value>::max();
    for (int i = 0; i < n; i++)
    {
        exact_add(&sum, &squares, -largest, false);
    }
    EXPECT_TRUE(same_bits(exact_round(&sum), -(extended)largest * n));
    EXPECT_TRUE(same_bits(exact_round(&squares), (extended)largest * (extended)largest * n));
}

}  // namespace
