// slidestat through the stand-in host: the built external, loaded as Pd loads it.

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "pool.hpp"

#include "expect.hpp"
#include "extended.hpp"

namespace {

const pd_value inf = std::numeric_limits<pd_value>::infinity();
const pd_value nan = std::numeric_limits<pd_value>::quiet_NaN();
const pd_value root_two_thirds = (pd_value)std::sqrt(2.0 / 3.0);
const char *minimum_line = "slidestat: buffer size set to minimum = 1";
const char *maximum_line = "slidestat: buffer size set to maximum = 16777216";
const char *oom_line = "slidestat: out of memory, value ignored";

struct Slidestat : ::testing::Test
{
    void *x = nullptr;
    void make(std::vector<pd_value> args)
    {
        if (x)
            host::destroy(x);
        x = host::create("slidestat", args);
        ASSERT_NE(x, nullptr) << "cannot load slidestat from " << host::external_dir();
    }
    // An instance of its own for a test of the memory, the box gone: a new
    // pool, whose blocks the system maps each on its own (so that a refusal
    // reaches every one the pool cannot give), given back without a thread
    // unless `threaded`.
    void fresh_instance(bool threaded = false)
    {
        host::destroy(x);
        x = nullptr;
        host::free_instance();
        host::refuse_threads(!threaded);
        host::limit_mappings(threaded ? 0 : 512 << 10);
    }
    void TearDown() override
    {
        host::limit_mappings(0);
        host::refuse_threads(false);
        host::disarm_allocation_failure();
        host::disconnect_all();
        host::destroy(x);
        host::set_recording(true);
        host::clear_events();
    }
};

TEST_F(Slidestat, HasTwoInletsAndFiveOutlets)
{
    host::clear_events();
    make({3});
    EXPECT_EQ(host::inlet_count(x), 2);
    EXPECT_EQ(host::outlet_count(x), 5);
    EXPECT_TRUE(host::events().empty());
    // only bang empties it: there is no "clear"
    EXPECT_FALSE(host::send_message(x, "clear"));
}

struct script_case
{
    const char *name;
    std::vector<pd_value> args;     // creation arguments
    std::vector<msg> fill;       // sent first; what it prints is not checked
    std::vector<msg> feed;       // what this sends must be `want`, exactly
    outputs_t want;
    std::vector<std::string> console;  // lines printed by `feed`
};

void PrintTo(const script_case &c, std::ostream *os) { *os << c.name; }

struct SlidestatScript : Slidestat, ::testing::WithParamInterface<script_case>
{
};

TEST_P(SlidestatScript, SendsExactly)
{
    const script_case &c = GetParam();
    make(c.args);
    deliver(x, c.fill);
    host::clear_events();
    deliver(x, c.feed);
    EXPECT_TRUE(same_outputs(host::outputs(x), c.want));
    EXPECT_EQ(host::console(), c.console);
}

const std::vector<msg> one_two_three = {F(1), F(2), F(3)};
// subnormal: Pd runs with them flushed, and the host runs the externals so
const pd_value tiny = 1000 * std::numeric_limits<pd_value>::denorm_min();

INSTANTIATE_TEST_SUITE_P(Cases, SlidestatScript, ::testing::Values(
    script_case{"fills_then_slides", {3}, {}, {F(1), F(2), F(3), F(4)},
                stats(1, 1, 1, 1, 0) + stats(2, 2, 1, 1.5, 0.5) +
                    stats(3, 3, 1, 2, root_two_thirds) + stats(3, 4, 2, 3, root_two_thirds),
                {}},
    script_case{"eight_values", {8}, {F(2), F(4), F(4), F(4), F(5), F(5), F(7)}, {F(9)},
                stats(8, 9, 2, 5, 2), {}},
    // a smaller capacity drops the oldest and re-sends only the extremes
    script_case{"trim", {3}, one_two_three, {M("size", {2}), F(4)},
                outputs_t{{3, 3}, {2, 2}} + stats(2, 4, 3, 3.5, 0.5), {}},
    script_case{"trim_keeps_newest", {3}, {F(5), F(1), F(9)}, {M("size", {2})},
                {{3, 9}, {2, 1}}, {}},
    script_case{"trim_by_less_than_one", {3}, one_two_three, {M("size", {2.5}), F(4)},
                outputs_t{{3, 3}, {2, 1}} + stats(3, 4, 2, 3, root_two_thirds), {}},
    script_case{"trim_fractional", {5}, {F(1), F(2), F(3), F(4), F(5)}, {M("size", {2.5}), F(6)},
                outputs_t{{3, 5}, {2, 3}} + stats(3, 6, 4, 5, root_two_thirds), {}},
    script_case{"trim_on_right_inlet", {3}, one_two_three, {F(2, 1)}, {{3, 3}, {2, 2}}, {}},
    script_case{"larger_sends_nothing", {3}, one_two_three, {M("size", {5}), F(4), F(5), F(6)},
                stats(4, 4, 1, 2.5, (pd_value)std::sqrt(1.25)) + stats(5, 5, 1, 3, (pd_value)std::sqrt(2.0)) +
                    stats(5, 6, 2, 4, (pd_value)std::sqrt(2.0)),
                {}},
    script_case{"size_without_argument", {3}, one_two_three, {M("size"), F(7)},
                outputs_t{{3, 3}, {2, 3}} + stats(1, 7, 7, 7, 0), {minimum_line}},
    script_case{"size_zero", {3}, one_two_three, {M("size", {0})}, {{3, 3}, {2, 3}}, {minimum_line}},
    script_case{"size_negative_right_inlet", {3}, one_two_three, {F(-3, 1)}, {{3, 3}, {2, 3}},
                {minimum_line}},
    script_case{"size_one_when_one_held", {3}, {F(4)}, {M("size", {-3})}, {}, {minimum_line}},
    script_case{"no_argument", {}, {}, {F(4), F(-2.5), F(1e30f)},
                stats(1, 4, 4, 4, 0) + stats(1, -2.5, -2.5, -2.5, 0) + stats(1, 1e30f, 1e30f, 1e30f, 0),
                {}},
    script_case{"fractional_capacity", {2.5}, {}, {F(1), F(2), F(3), F(4)},
                stats(1, 1, 1, 1, 0) + stats(2, 2, 1, 1.5, 0.5) +
                    stats(3, 3, 1, 2, root_two_thirds) + stats(3, 4, 2, 3, root_two_thirds),
                {}},
    // under a NaN capacity the count stays where it is
    script_case{"nan_capacity_slides", {3}, {F(1), F(2), M("size", {nan})}, {F(3), F(4)},
                stats(2, 3, 2, 2.5, 0.5) + stats(2, 4, 3, 3.5, 0.5), {}},
    script_case{"nan_capacity_empty", {3}, {M("size", {nan})}, {F(3), F(inf), F(5)},
                {{4, 0}, {4, 0}, {4, 0}}, {}},
    script_case{"nan_capacity_right_inlet", {3}, {F(nan, 1)}, {F(3)}, {{4, 0}}, {}},
    script_case{"nan_capacity_then_number", {3}, {M("size", {nan}), F(inf), M("size", {2})},
                {F(1), F(3)}, stats(1, 1, 1, 1, 0) + stats(2, 3, 1, 2, 1), {}},
    script_case{"bang_holding", {3}, one_two_three, {BANG(), F(5)},
                outputs_t{{4, 0}} + stats(1, 5, 5, 5, 0), {}},
    script_case{"bang_empty", {3}, {}, {BANG()}, {}, {}},
    script_case{"bang_twice", {3}, one_two_three, {BANG(), BANG()}, {{4, 0}}, {}},
    // extremes as a walk from the oldest finds them
    script_case{"nan_oldest", {3}, {F(nan), F(1)}, {F(2)}, stats(3, nan, nan, 0, 0), {}},
    script_case{"nan_inside", {3}, {F(1), F(nan)}, {F(2)}, stats(3, 2, 1, 0, 0), {}},
    script_case{"nan_leaves", {3}, {F(1), F(nan), F(2), F(3)}, {F(4)},
                stats(3, 4, 2, 3, root_two_thirds), {}},
    script_case{"infinity_leaves", {3}, {F(1), F(inf), F(2), F(3)}, {F(4)},
                stats(3, 4, 2, 3, root_two_thirds), {}},
    script_case{"infinities_held", {3}, {F(1), F(-inf)}, {F(inf), F(2)},
                stats(3, inf, -inf, 0, 0) + stats(3, inf, -inf, 0, 0), {}},
    script_case{"infinity_alone", {3}, {}, {F(inf), F(1)},
                stats(1, inf, inf, inf, 0) + stats(2, inf, 1, inf, 0), {}},
    script_case{"zeros_keep_the_older", {3}, {F(-0.f)}, {F(0.f), F(1), F(0.f)},
                stats(2, -0.f, -0.f, 0, 0) + stats(3, 1, -0.f, (pd_value)(1.0 / 3), (pd_value)std::sqrt(2.0 / 9)) +
                    stats(3, 1, 0.f, (pd_value)(1.0 / 3), (pd_value)std::sqrt(2.0 / 9)),
                {}},
    script_case{"ties_keep_the_older", {4}, {F(5), F(2), F(5)}, {F(2), F(7), M("size", {1})},
                stats(4, 5, 2, 3.5, 1.5) + stats(4, 7, 2, 4, (pd_value)std::sqrt(4.5)) +
                    outputs_t{{3, 7}, {2, 7}},
                {}},
    // a value that has left leaves no trace in the sums: not the rounding
    // it caused, nor the NaN an infinity or a NaN made of them
    script_case{"spike_leaves", {2}, {F(1e20f), F(1)}, {F(1)}, stats(2, 1, 1, 1, 0), {}},
    script_case{"spike_trimmed", {3}, {F(1e20f), F(1), F(3)}, {M("size", {2}), F(5)},
                outputs_t{{3, 3}, {2, 1}} + stats(2, 5, 3, 4, 1), {}},
    // once a value has left, the sums are what the values held give: an
    // infinity that stays makes the mean infinite, whatever left before it
    script_case{"infinity_stays_after_infinity_leaves", {3}, {F(5), F(inf), F(inf), F(1)}, {F(2)},
                stats(3, inf, 1, inf, 0), {}},
    script_case{"infinity_stays_after_nan_leaves", {3}, {F(nan), F(-inf), F(1)}, {F(2)},
                stats(3, 2, -inf, -inf, 0), {}},
    script_case{"infinity_stays_after_a_trim_and_growth", {4}, {F(inf), F(1), F(inf), F(2)},
                {M("size", {2}), M("size", {3}), F(3)},
                outputs_t{{3, inf}, {2, 2}} + stats(3, inf, 2, inf, 0), {}},
    script_case{"infinities_of_both_signs_stay", {3}, {F(inf), F(-inf), F(inf)}, {F(1)},
                stats(3, inf, -inf, 0, 0), {}},
    // subnormal values are ordered as they are, not as zeros
    script_case{"subnormal_extremes", {2}, {}, {F(2 * tiny), F(tiny), F(3 * tiny)},
                stats(1, 2 * tiny, 2 * tiny, 2 * tiny, 0) +
                    stats(2, 2 * tiny, tiny, (pd_value)1.5 * tiny, tiny / 2) +
                    stats(2, 3 * tiny, tiny, 2 * tiny, tiny),
                {}},
    script_case{"subnormal_extremes_of_both_signs", {2}, {}, {F(-tiny), F(3 * tiny), M("size", {1})},
                stats(1, -tiny, -tiny, -tiny, 0) + stats(2, 3 * tiny, -tiny, tiny, 2 * tiny) +
                    outputs_t{{3, 3 * tiny}, {2, 3 * tiny}},
                {}},
    // capacities above 2^24 are clamped, with a line each time
    script_case{"huge_capacity", {1e30f}, {}, {F(2e7f, 1), M("size", {inf}), M("size", {16777216})},
                {}, {maximum_line, maximum_line}}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(Slidestat, CapacityLinesAtCreation)
{
    for (auto c : std::vector<std::pair<std::vector<pd_value>, std::vector<std::string>>>{
             {{}, {minimum_line}}, {{0.5}, {minimum_line}}, {{-1}, {minimum_line}},
             {{1}, {}}, {{16777216}, {}}, {{16777218}, {maximum_line}}, {{inf}, {maximum_line}},
             {{nan}, {}}})
    {
        host::clear_events();
        make(c.first);
        EXPECT_EQ(host::console(), c.second) << (c.first.empty() ? -99 : c.first[0]);
    }
}

// Values near 100 with a spread of 0.001, after one of 4.3e6 has left:
// what its rounding left in the running sums is larger than the variance,
// yet E2 fell by less than 2^20.  The deviation must be the float nearest
// to that of the values held.
TEST_F(Slidestat, SpreadIsExactAfterAHugeValueLeaves)
{
    const int n = 4096;
    make({(pd_value)n});
    std::vector<pd_value> held;
    std::uint32_t state = 12345;
    auto uniform = [&] {
        state = state * 1664525u + 1013904223u;
        return (double)(state >> 8) / (1 << 24) - 0.5;
    };
    host::send_float(x, 4.3e6f);
    for (int i = 0; i < n; i++)
    {
        double noise = 0;
        for (int k = 0; k < 12; k++)
            noise += uniform();
        held.push_back((float)(100 + 0.001 * noise));
        host::send_float(x, held.back());
    }
    // mean and squared distances are exact in 64 bits here: the sum of
    // 4096 floats near 100 needs 36 bits, and n is a power of two
    extended sum = 0;
    for (pd_value v : held)
        sum = sum + v;
    extended mean = sum / n, squares = 0;
    for (pd_value v : held)
        squares = squares + (v - mean) * (v - mean);
    pd_value deviation = (pd_value)std::sqrt((double)(squares / n));
    // E * E needs 72 bits: its rounding, times mean^2 / variance (1e10),
    // is below a float's precision but shows in a double's (about 3e-10)
    if (sizeof(pd_value) == 4)
        EXPECT_EQ(host::last_value(x, 1), deviation);
    else
        EXPECT_NEAR(host::last_value(x, 1), deviation, deviation * 1e-9);
    EXPECT_EQ(host::last_value(x, 0), (pd_value)mean);
}

// The exact sum's rounding where the only bits below the rounding bit sit
// in its own word: 1 + 2^-24 + 2^-64 + 2^-80 rounds up to 1 + 2^-24 +
// 2^-63, and the mean, a quarter of it, then rounds to the nearest float
// above the tie 0.25 + 2^-26.  A double holds that tie (2^-65 is below
// its precision); with 2^-53 for 2^-24 it is a double's tie too.  Each
// mean is the value type's nearest to the true mean.
TEST_F(Slidestat, MeanRoundsOnceFromTheExactSum)
{
    struct case_t
    {
        pd_value small;
        double mean_above_a_quarter;
    };
    std::vector<case_t> cases = {{(pd_value)0x1p-24, sizeof(pd_value) == 4 ? 0x1p-25 : 0x1p-26}};
    if (sizeof(pd_value) == 8)
        cases.push_back({(pd_value)0x1p-53, 0x1p-54});
    for (const case_t &c : cases)
    {
        make({4});
        for (pd_value v : {(pd_value)0, (pd_value)1, c.small, (pd_value)0x1p-64, (pd_value)0x1p-80})
            host::send_float(x, v);
        EXPECT_EQ(host::last_value(x, 0) - 0.25, c.mean_above_a_quarter) << c.small;
    }
}

// Values near the ends of the double range: the variance of 1e300 and 1 is
// about 2.5e599, past the double range, and that of 1e-300 and 0 below its
// normal range; the deviation is still the finite root, and once the huge
// value has left everything is as if it never came.  A float Pd has no
// such values (1e300 arrives as inf).
TEST_F(Slidestat, DeviationOfValuesNearTheEndsOfTheDoubleRange)
{
    if (sizeof(pd_value) == 4)
        GTEST_SKIP() << "a float holds no such values";
    make({2});
    host::send_float(x, (pd_value)1e300);
    host::send_float(x, 1);
    EXPECT_NEAR(host::last_value(x, 1), 5e299, 5e299 * 1e-15);
    EXPECT_EQ(host::last_value(x, 0), (pd_value)5e299);
    host::clear_events();
    host::send_float(x, 1);
    EXPECT_TRUE(same_outputs(host::outputs(x), stats(2, 1, 1, 1, 0)));
    make({2});
    host::send_float(x, (pd_value)1e-300);
    host::send_float(x, 0);
    EXPECT_NEAR(host::last_value(x, 1), 5e-301, 5e-301 * 1e-15);
}

// A window that grows again after a value has left adds to the exact
// sums, not to rounded ones: 1000.6779 and 1000.066 join a window whose
// sums were rounded when 1000.301359 left, and the deviation is the one
// the exact sums of the three held give, rounded once (the sums rounded
// at each addition would give 0.26944139415596174).  A float's sums stay
// exact in 64 bits, so only a double shows it.
TEST_F(Slidestat, GrowthAfterADepartureKeepsTheSumsExact)
{
    if (sizeof(pd_value) == 4)
        GTEST_SKIP() << "sums of floats stay exact here";
    make({1});
    deliver(x, {F((pd_value)1000.301359), F((pd_value)1000.586141), M("size", {3}),
                F((pd_value)1000.6779), F((pd_value)1000.066)});
    EXPECT_EQ(host::last_value(x, 1), (pd_value)0.26944139415582113);
}

// 2^23 and 2^23 + 1 alternating, as in runstat: the running sums of a
// window not yet slid need a 64-bit significand, and once it slides the
// spread from the exact sums still needs more than 24 bits.  Whatever x87
// word the caller set, filling, sliding and trimming give the same results,
// and every message gives the caller its word back.
TEST_F(Slidestat, SameResultsUnderEveryCallersControlWord)
{
    const unsigned short original = host::control_word();
    const bool watched = host::watch_control_word(true);
    const outputs_t full = stats(1024, 8388609, 8388608, (pd_value)8388608.5, 0.5f);
    for (unsigned short word : caller_control_words())
    {
        std::uint64_t faults = host::control_word_faults();
        host::set_control_word(word);
        make({1024});
        host::clear_events();
        for (int i = 0; i < 1024; i++)
            host::send_float(x, 8388608.f + (pd_value)(i % 2));
        outputs_t filled = tail(host::outputs(x), 5);
        for (int i = 0; i < 10; i++)
            host::send_float(x, 8388608.f + (pd_value)(i % 2));
        outputs_t slid = tail(host::outputs(x), 5);
        host::clear_events();
        host::send_message(x, "size", {512});
        outputs_t trimmed = host::outputs(x);
        unsigned short after = host::control_word();
        host::set_control_word(original);
        EXPECT_EQ(after, word);
        EXPECT_EQ(host::control_word_faults(), faults) << std::hex << word;
        EXPECT_TRUE(same_outputs(filled, full)) << std::hex << word;
        EXPECT_TRUE(same_outputs(slid, full)) << std::hex << word;
        EXPECT_TRUE(same_outputs(trimmed, {{3, 8388609}, {2, 8388608}})) << std::hex << word;
    }
    host::watch_control_word(watched);
}

// Full at 2^24, and then trimmed to a fraction: 2^24 - 1.25 is no float
// (it would round to 2^24 - 1 and keep one value), yet the window keeps
// the capacity rounded up, its newest two.
TEST_F(Slidestat, WindowOfMaximumCapacityHoldsItsFill)
{
    make({16777216});
    host::set_recording(false);
    for (int i = 0; i < 16777216 + 3; i++)
        host::send_float(x, (pd_value)(i % 1000));
    EXPECT_EQ(host::last_value(x, 4), 16777216.f);
    EXPECT_EQ(host::last_value(x, 3), 999.f);
    EXPECT_EQ(host::last_value(x, 2), 0.f);
    host::set_recording(true);
    host::clear_events();
    host::send_message(x, "size", {1.25});
    host::send_float(x, 219);
    EXPECT_TRUE(same_outputs(host::outputs(x), outputs_t{{3, 218}, {2, 217}} +
                                                   stats(2, 219, 218, 218.5, 0.5)));
}

// A trim keeps the capacity rounded up, whatever the fraction: from 20
// values, 1.0000001 keeps two as 1.5 and 2 do (20 - 1.0000001 rounds to 19
// in single precision), and 2.5 three.
TEST_F(Slidestat, TrimKeepsTheCapacityRoundedUp)
{
    struct trim
    {
        pd_value size;
        outputs_t want;  // the trim's extremes, then those of 21
    };
    const outputs_t two = outputs_t{{3, 20}, {2, 19}} + stats(2, 21, 20, 20.5, 0.5);
    for (const trim &t : {trim{1.0000001f, two}, trim{1.5f, two}, trim{2, two},
                          trim{2.5f, outputs_t{{3, 20}, {2, 18}} +
                                         stats(3, 21, 19, 20, root_two_thirds)}})
        for (int inlet : {0, 1})
        {
            make({20});
            for (int i = 1; i <= 20; i++)
                host::send_float(x, (pd_value)i);
            host::clear_events();
            if (inlet)
                host::send_float(x, t.size, 1);
            else
                host::send_message(x, "size", {t.size});
            host::send_float(x, 21);
            EXPECT_TRUE(same_outputs(host::outputs(x), t.want)) << t.size << " inlet " << inlet;
        }
}

// A value an empty window turns away under a NaN capacity (answered with
// its count alone) changes nothing, not even when no memory can be had:
// given a capacity again, the window runs exactly as a new one, its sums
// still running ones.  In them 2^70 + 1 - 2^70 is 0; in the exact sums a
// departure would switch to it is 1, and the mean a third.
TEST_F(Slidestat, ValueTurnedAwayChangesNothing)
{
    const pd_value big = (pd_value)std::ldexp(1.0, 70);
    const std::vector<msg> values = {F(big), F(1), F(-big)};
    make({3});
    host::clear_events();
    deliver(x, values);
    const outputs_t fresh = host::outputs(x);
    ASSERT_TRUE(same_float(fresh.at(13).second, 0));  // the last mean
    struct turned_away
    {
        const char *name;
        std::vector<msg> before;   // what the window went through first
        std::vector<msg> refused;  // answered with these counts alone
        outputs_t want;
    };
    for (const turned_away &t : {
             turned_away{"right inlet", {}, {F(nan, 1), F(5)}, {{4, 0}}},
             turned_away{"size", {}, {M("size", {nan}), F(5)}, {{4, 0}}},
             turned_away{"several", {}, {F(nan, 1), F(5), F(inf), F(nan), F(-inf)},
                         {{4, 0}, {4, 0}, {4, 0}, {4, 0}}},
             turned_away{"then a bang", {}, {F(nan, 1), F(5), BANG()}, {{4, 0}}},
             turned_away{"after values left", {F(7), F(8), BANG()}, {F(nan, 1), F(5)}, {{4, 0}}}})
        for (bool memory : {true, false})
        {
            make({1});
            deliver(x, t.before);
            host::clear_events();
            if (!memory)
                host::fail_allocations_after(0);
            deliver(x, t.refused);
            host::disarm_allocation_failure();
            EXPECT_TRUE(same_outputs(host::outputs(x), t.want)) << t.name;
            EXPECT_TRUE(host::console().empty()) << t.name;
            host::clear_events();
            deliver(x, std::vector<msg>{M("size", {3})} + values);
            EXPECT_TRUE(same_outputs(host::outputs(x), fresh)) << t.name << (memory ? "" : " without memory");
        }
}

// A block that cannot be had: the value is ignored entirely.  A window of
// 20 fills two blocks of 8 with its first 16 values, so the 17th needs a
// new one (of 4), as the 16385th of a larger window does; one of 20000
// holding 2048 needs one of 2048 for the next, after a "size" that needs
// none; whether the values rise or fall.
TEST_F(Slidestat, OutOfMemoryIgnoresTheValue)
{
    struct refusal
    {
        int capacity;
        int held;
        std::vector<msg> between;  // after the system refuses, before the value
    };
    for (const refusal &r : {refusal{20, 16, {}}, refusal{16388, 16384, {}},
                             refusal{20000, 2048, {M("size", {5000})}}})
        for (bool rising : {true, false})
        {
            fresh_instance();
            make({(pd_value)r.capacity});
            host::set_recording(false);
            for (int i = 1; i <= r.held; i++)
                host::send_float(x, (pd_value)(rising ? i : r.held + 1 - i));
            host::set_recording(true);
            host::fail_allocations_after(0);
            deliver(x, r.between);
            host::clear_events();
            host::send_float(x, 17);
            host::disarm_allocation_failure();
            EXPECT_TRUE(host::outputs(x).empty()) << r.held << rising;
            EXPECT_EQ(host::console(), std::vector<std::string>{oom_line}) << r.held << rising;
            host::clear_events();
            host::send_float(x, 0);
            pd_value n = (pd_value)r.held;
            EXPECT_TRUE(same_outputs(host::outputs(x),
                                     stats(n + 1, n, 0, n / 2, (pd_value)std::sqrt(n * (n + 2) / 12.0))))
                << r.held << rising;
        }
}

// A full window passes its oldest node on to the newest value, and keeps
// the extremes in the nodes: it slides without taking memory, also where
// a falling ramp is overtaken or the refold of the extremes is under way.
TEST_F(Slidestat, FullWindowSlidesWithoutMemory)
{
    for (pd_value capacity : {1.f, 16.f, 17.f, 33.f, 1025.f})
    {
        make({capacity});
        void *twin = host::create("slidestat", {capacity});
        std::vector<pd_value> feed;
        for (int i = 0; i < (int)capacity; i++)
            feed.push_back(-(pd_value)i);  // falling
        for (pd_value f : feed)
        {
            host::send_float(x, f);
            host::send_float(twin, f);
        }
        for (int i = 0; i < 3 * (int)capacity + 5; i++)
        {
            pd_value f = i % 7 == 0 ? 1e6f : (pd_value)((i * 37) % 101) - 50;
            host::clear_events();
            host::send_float(twin, f);
            outputs_t want = host::outputs(twin);
            host::clear_events();
            host::fail_allocations_after(0);
            host::send_float(x, f);
            host::disarm_allocation_failure();
            ASSERT_TRUE(same_outputs(host::outputs(x), want)) << capacity << " at " << i;
            ASSERT_TRUE(host::console().empty()) << capacity << " at " << i;
        }
        host::destroy(twin);
    }
}

TEST_F(Slidestat, OutOfMemoryOnAnEmptyWindow)
{
    fresh_instance();
    make({3});
    host::fail_allocations_after(0);
    host::send_float(x, 5);
    host::disarm_allocation_failure();
    EXPECT_TRUE(host::outputs(x).empty());
    host::send_bang(x);  // nothing held: still silent
    host::send_float(x, 6);
    EXPECT_TRUE(same_outputs(host::outputs(x), stats(1, 6, 6, 6, 0)));
}

// Ticks until the instance's clock stops (everything due handed on).
int drain()
{
    int ticks = 0;
    for (; host::clocks_set() && ticks < 100000; ticks++)
        host::tick();
    return ticks;
}

// Pd's ticks in the pool's delay, and a little more.
const int ticks_in_delay = (int)(pool_delay_ms * 44.1 / 64) + 2;

// A window reset and refilled takes back the blocks it handed over: after
// its first refill (which after a trim starts in the blocks the trim kept,
// in sizes of its own), no call to the system and nothing given back, whether the refill comes at once or ticks later (within the pool's
// delay), after a bang, a trim to 16 and back, or the box deleted and made
// again; the same for many windows banged in one tick.
TEST_F(Slidestat, RefillsTakeBackWhatWasHandedOver)
{
    struct cycle
    {
        const char *name;
        int boxes;
        int capacity;
        std::vector<msg> reset;  // "delete" remakes the boxes
        bool remake;
    };
    for (const cycle &c : {cycle{"bang", 1, 20000, {BANG()}, false},
                           cycle{"size 16 and back", 1, 20000, {M("size", {16}), M("size", {20000})}, false},
                           cycle{"deleted and made again", 1, 20000, {}, true},
                           cycle{"many banged at once", 8, 5000, {BANG()}, false}})
        for (int ticks : {0, 1, 100})
        {
            fresh_instance();
            host::set_recording(false);
            std::vector<void *> boxes;
            for (int b = 0; b < c.boxes; b++)
                boxes.push_back(host::create("slidestat", {(pd_value)c.capacity}));
            auto fill = [&] {
                for (void *box : boxes)
                    for (int i = 0; i < c.capacity; i++)
                        host::send_float(box, (pd_value)i);
            };
            fill();
            std::uint64_t calls = 0, bytes = 0;
            for (int round = 0; round < 5; round++)
            {
                if (round == 1)
                    calls = host::system_calls(), bytes = host::freed_bytes();
                for (void *&box : boxes)
                {
                    deliver(box, c.reset);
                    if (c.remake)
                    {
                        host::destroy(box);
                        box = host::create("slidestat", {(pd_value)c.capacity});
                    }
                }
                host::tick(ticks);
                fill();
            }
            EXPECT_EQ(host::system_calls(), calls) << c.name << ", " << ticks << " ticks";
            EXPECT_EQ(host::freed_bytes(), bytes) << c.name << ", " << ticks << " ticks";
            for (void *box : boxes)
                EXPECT_EQ(host::last_value(box, 4), (pd_value)c.capacity) << c.name;
            for (void *box : boxes)
                host::destroy(box);
        }
}

// What stays unused goes back once it has waited the pool's delay, and not
// before; without the pool's thread the clock gives it back a step a tick,
// at most one call to the system and 32 pages each, and stops when all of
// it is back; a message between ticks leaves the clock as it is set.
TEST_F(Slidestat, WithoutAThreadTheClockGivesBackAStepATick)
{
    fresh_instance();
    std::vector<void *> boxes;
    host::set_recording(false);
    for (int k = 0; k < 8; k++)
    {
        boxes.push_back(host::create("slidestat", {20000}));
        for (int i = 0; i < 20000; i++)
            host::send_float(boxes.back(), (pd_value)i);
    }
    std::uint64_t calls = host::system_calls(), bytes = host::freed_bytes();
    for (void *box : boxes)
        host::send_bang(box);
    EXPECT_EQ(host::system_calls(), calls);  // the bangs hand over, nothing more
    EXPECT_EQ(host::clocks_set(), 1u);
    for (int t = 0; t + 3 < ticks_in_delay; t++)
    {
        host::advance(16);
        host::send_bang(boxes[0]);  // hands nothing: the clock stays as set
        host::advance(48);
    }
    EXPECT_EQ(host::system_calls(), calls);
    EXPECT_EQ(host::freed_bytes(), bytes);
    const std::uint64_t step = 32 * (std::uint64_t)pool_system_page();
    int ticks = 0;
    while (host::clocks_set() && ticks < 100000)
    {
        std::uint64_t at = host::freed_bytes(), called = host::system_calls();
        host::tick();
        ticks++;
        EXPECT_LE(host::system_calls() - called, 1u) << "tick " << ticks;
        EXPECT_LE(host::freed_bytes() - at, step) << "tick " << ticks;
    }
    EXPECT_EQ(host::clocks_set(), 0u);
    // every value's node, but for the block each window kept
    EXPECT_GE(host::freed_bytes() - bytes, 8u * 16384 * sizeof(pd_value) * 5);
    EXPECT_GE(ticks, 8 * 10);  // each window's blocks hold many steps
    for (void *box : boxes)
        host::destroy(box);
}

// With its thread, the pool's clock makes no call to the system: the thread
// gives back what the clock hands it, the same memory, and the range it
// lay in; a refill then takes the blocks back, or reserves one range anew
// where that range has gone.
TEST_F(Slidestat, TheThreadGivesBackOffTheScheduler)
{
    fresh_instance(true);
    host::set_recording(false);
    make({100000});
    for (int i = 0; i < 100000; i++)
        host::send_float(x, (pd_value)i);
    const std::uint64_t calls = host::system_calls(), bytes = host::freed_bytes();
    host::send_bang(x);
    drain();
    EXPECT_EQ(host::system_calls(), calls);
    const std::uint64_t least = 100000u * 5 * sizeof(pd_value);
    for (int wait = 0; wait < 500 && host::freed_bytes() - bytes < least; wait++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        host::tick();
    }
    EXPECT_GE(host::freed_bytes() - bytes, least);
    EXPECT_GT(host::system_calls_elsewhere(), 0u);
    EXPECT_EQ(host::system_calls(), calls);
    for (int i = 0; i < 100000; i++)
        host::send_float(x, (pd_value)i);
#ifndef _WIN32
    // (on Windows a block given back is committed again when taken)
    EXPECT_LE(host::system_calls(), calls + 1);
#endif
    EXPECT_EQ(host::last_value(x, 4), 100000.f);
}

// The process's address space, from the system's own count.
long long address_space()
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long long kib = -1;
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "VmSize: %lld kB", &kib) == 1)
            break;
    if (f)
        fclose(f);
    return kib * 1024;
}

// Address space as well as pages: windows filled and banged over and over,
// their memory given back between, leave the process's address space
// where it was.
TEST_F(Slidestat, AddressSpaceGoesBackToo)
{
    fresh_instance();
    host::limit_mappings(0);
    host::set_recording(false);
    make({20000});
    long long before = 0;
    for (int round = 0; round < 10; round++)
    {
        for (int i = 0; i < 20000; i++)
            host::send_float(x, (pd_value)i);
        host::send_bang(x);
        host::tick(ticks_in_delay);
        drain();
        if (round == 0)
            before = address_space();
    }
    // a range left mapped would add 64 MiB a round; an emulator (qemu-user)
    // maps a little of its own as it goes
    EXPECT_LE(address_space(), before + (16 << 20));
}

// The instance going (Pd 0.57 and later tell the library) takes every
// mapping of its pool with it; the next box makes a pool anew.
TEST_F(Slidestat, AFreedInstanceGivesBackEverything)
{
    fresh_instance(true);
    host::set_recording(false);
    make({100000});
    for (int i = 0; i < 100000; i++)
        host::send_float(x, (pd_value)i);
    host::destroy(x);
    x = nullptr;
    const std::uint64_t frees = host::frees(), bytes = host::freed_bytes();
    host::free_instance();
    EXPECT_GE(host::frees() - frees, 1u);  // the region unmapped
    EXPECT_GE(host::freed_bytes() - bytes, 100000u * 5 * sizeof(pd_value));
    EXPECT_EQ(host::clocks_set(), 0u);
    make({3});
    deliver(x, {F(1), F(2), F(3), F(4)});
    EXPECT_EQ(host::last_value(x, 0), 3.f);
}

// Feedback: every result of a message goes out after the whole state change,
// as captured then.
TEST_F(Slidestat, ResetThroughFeedbackDoesNotChangeWhatIsStillToBeSent)
{
    make({3});
    deliver(x, {F(1), F(2)});
    host::connect(x, 4, x, 0, host::delivery::as_bang);
    host::clear_events();
    host::send_float(x, 3);
    EXPECT_TRUE(same_outputs(host::outputs(x),
                             {{4, 3}, {4, 0}, {3, 3}, {2, 1}, {0, 2}, {1, root_two_thirds}}));
    host::disconnect_all();
    host::clear_events();
    host::send_float(x, 7);
    EXPECT_TRUE(same_outputs(host::outputs(x), stats(1, 7, 7, 7, 0)));
}

TEST_F(Slidestat, TrimThroughFeedbackSendsTheFinishedTrim)
{
    // the minimum goes back in as a capacity: the nested trim must see the
    // outer one complete
    make({5});
    deliver(x, {F(4), F(1), F(2), F(1), F(1)});
    host::connect(x, 2, x, 1);
    host::set_max_depth(1);
    host::clear_events();
    host::send_float(x, 3, 1);
    // trimmed to 2, 1, 1 (max 2, min 1); min 1 trims to the newest 1
    EXPECT_TRUE(same_outputs(host::outputs(x), {{3, 2}, {2, 1}, {3, 1}, {2, 1}}));
    host::disconnect_all();
    host::set_max_depth(8);
    host::clear_events();
    host::send_float(x, 9);
    EXPECT_TRUE(same_outputs(host::outputs(x), stats(1, 9, 9, 9, 0)));
}

TEST_F(Slidestat, EveryFeedbackWiringLeavesASoundObject)
{
    struct wiring { int inlet; host::delivery how; };
    for (int outlet = 0; outlet < 5; outlet++)
        for (wiring w : {wiring{0, host::delivery::as_float}, wiring{0, host::delivery::as_bang},
                         wiring{1, host::delivery::as_float}})
        {
            make({4});
            host::connect(x, outlet, x, w.inlet, w.how);
            deliver(x, {F(3), F(1), F(4), F(1), F(5), F(nan), F(inf), F(2, 1), F(2),
                        M("size", {6}), F(1e20f), F(7), BANG(), F(2), F(0.5f, 1)});
            host::disconnect_all();
            host::clear_events();
            deliver(x, {BANG(), M("size", {8}), F(2), F(4), F(4), F(4), F(5), F(5), F(7), F(9)});
            EXPECT_TRUE(same_outputs(tail(host::outputs(x), 5), stats(8, 9, 2, 5, 2)))
                << "outlet " << outlet << " into inlet " << w.inlet << " as " << (int)w.how;
        }
}

}  // namespace
