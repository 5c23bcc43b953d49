// runstat through the stand-in host: the built external, loaded as Pd loads it.

#include <cmath>
#include <limits>

#include "expect.hpp"

namespace {

const pd_value inf = std::numeric_limits<pd_value>::infinity();
const pd_value nan = std::numeric_limits<pd_value>::quiet_NaN();
const pd_value denorm = std::numeric_limits<pd_value>::denorm_min();
const pd_value root_two_thirds = (pd_value)std::sqrt(2.0 / 3.0);

struct Runstat : ::testing::Test
{
    void *x = nullptr;
    void SetUp() override
    {
        x = host::create("runstat");
        ASSERT_NE(x, nullptr) << "cannot load runstat from " << host::external_dir();
        host::clear_events();
    }
    void TearDown() override
    {
        host::disconnect_all();
        host::destroy(x);
        host::set_recording(true);
        host::clear_events();
    }
};

TEST_F(Runstat, HasOneInletAndFiveOutlets)
{
    EXPECT_EQ(host::inlet_count(x), 1);
    EXPECT_EQ(host::outlet_count(x), 5);
    // creation runs the reset, which sends nothing on a fresh record
    EXPECT_TRUE(host::events().empty());
}

struct script_case
{
    const char *name;
    std::vector<msg> feed;
    outputs_t want;  // the last outputs, or all of them when `whole`
    bool whole;
};

void PrintTo(const script_case &c, std::ostream *os) { *os << c.name; }

struct RunstatScript : Runstat, ::testing::WithParamInterface<script_case>
{
};

TEST_P(RunstatScript, SendsExactly)
{
    const script_case &c = GetParam();
    deliver(x, c.feed);
    outputs_t got = host::outputs(x);
    EXPECT_TRUE(same_outputs(c.whole ? got : tail(got, c.want.size()), c.want));
    EXPECT_TRUE(host::console().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RunstatScript, ::testing::Values(
    script_case{"first_value", {F(7)}, stats(1, 7, 7, 7, 0), true},
    script_case{"three_then_one", {F(3), F(1)},
                stats(1, 3, 3, 3, 0) + stats(2, 3, 1, 2, 1), true},
    script_case{"eight_values", {F(2), F(4), F(4), F(4), F(5), F(5), F(7), F(9)},
                stats(8, 9, 2, 5, 2), false},
    script_case{"one_two_three", {F(1), F(2), F(3)}, stats(3, 3, 1, 2, root_two_thirds), false},
    script_case{"reset_when_fresh", {BANG(), M("clear")}, {}, true},
    script_case{"bang_with_values", {F(1), F(2), F(3), BANG()}, {{4, 0}}, false},
    script_case{"clear_with_values", {F(1), F(2), F(3), M("clear")}, {{4, 0}}, false},
    script_case{"reset_twice_sends_once", {F(1), BANG(), M("clear"), BANG()}, {{4, 0}}, false},
    script_case{"first_after_reset", {F(-4), F(10), BANG(), F(6)}, stats(1, 6, 6, 6, 0), false},
    script_case{"nan_first", {F(nan), F(3)},
                stats(1, nan, nan, 0, 0) + stats(2, nan, nan, 0, 0), true},
    script_case{"nan_first_after_reset", {F(1), BANG(), F(nan)}, stats(1, nan, nan, 0, 0), false},
    script_case{"nan_later", {F(1), F(nan), F(3)}, stats(3, 3, 1, 0, 0), false},
    script_case{"reset_forgets_nan", {F(nan), BANG(), F(1), F(3)}, stats(2, 3, 1, 2, 1), false},
    script_case{"infinity", {F(1), F(inf)}, stats(2, inf, 1, inf, 0), false},
    script_case{"infinity_alone", {F(-inf)}, stats(1, -inf, -inf, -inf, 0), false},
    script_case{"both_infinities", {F(1), F(inf), F(-inf)}, stats(3, inf, -inf, 0, 0), false},
    // ties keep the first of the equal values, so -0 stays the extreme
    script_case{"signed_zeros_keep_first", {F(-0.f), F(0.f)}, stats(2, -0.f, -0.f, 0, 0), false},
    // squares of the largest floats stay in range in long double
    script_case{"largest_floats", {F(3e38f), F(-3e38f)}, stats(2, 3e38f, -3e38f, 0, 3e38f), false},
    script_case{"denormals", {F(denorm), F(3 * denorm)},
                stats(2, 3 * denorm, denorm, 2 * denorm, denorm), false}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(Runstat, IdenticalValuesGiveZeroDeviationUpTo256)
{
    for (pd_value v : {0.1f, 1.f / 3, -3.3f, 123456.7f, 1e-30f, 7e30f})
    {
        host::send_bang(x);
        host::clear_events();
        deliver(x, repeat(v, 256));
        outputs_t got = host::outputs(x);
        ASSERT_EQ(got.size(), 256u * 5);
        for (std::size_t i = 0; i < 256; i++)
        {
            EXPECT_EQ(got[i * 5 + 4].second, 0.f) << v << " value " << i + 1;
            EXPECT_EQ(got[i * 5 + 3].second, v) << v << " value " << i + 1;
        }
    }
}

TEST_F(Runstat, RoundingOfTheSquareShowsAfterMany)
{
    // 0.1 is not exact in binary: by the 321st value E*E has lost bits and
    // the deviation comes out tiny but not 0; it must never be NaN
    deliver(x, repeat(0.1f, 321));
    pd_value deviation = host::last_value(x, 1);
    EXPECT_GT(deviation, 2.5e-11f);
    EXPECT_LT(deviation, 2.7e-11f);
    EXPECT_EQ(host::last_value(x, 0), 0.1f);
}

TEST_F(Runstat, CountStaysExactPast2To24)
{
    host::set_recording(false);
    const long n = (1L << 24) + 2;
    for (long i = 0; i < n; i++)
        host::send_float(x, 1);
    EXPECT_EQ(host::last_value(x, 4), 16777218.f);
    EXPECT_EQ(host::last_value(x, 0), 1.f);
    EXPECT_EQ(host::last_value(x, 1), 0.f);
    EXPECT_EQ(host::last_value(x, 3), 1.f);
    EXPECT_EQ(host::last_value(x, 2), 1.f);
    // 2^24 + 3 is no float: the count goes out as the nearest, 16777220
    // (a double holds it), while the mean and deviation still divide by
    // the exact count
    host::send_float(x, 1);
    EXPECT_EQ(host::last_value(x, 4), (pd_value)16777219.0);
    EXPECT_EQ(host::last_value(x, 0), 1.f);
    EXPECT_EQ(host::last_value(x, 1), 0.f);
    // the first value after a reset is a first value again
    host::send_bang(x);
    host::send_float(x, 5);
    EXPECT_EQ(host::last_value(x, 4), 1.f);
    EXPECT_EQ(host::last_value(x, 0), 5.f);
}

// What a double Pd gives that a float one cannot: 100000000 and 100000001
// are two values (as floats both are 1e8), and the variance of 1e300 and
// 1, about 2.5e599, is past the double range, yet its root is not.
TEST_F(Runstat, DoublePrecisionValues)
{
    for (double v : {100000000.0, 100000001.0, 100000000.0, 100000001.0})
        host::send_float(x, (pd_value)v);
    EXPECT_EQ(host::last_value(x, 1), sizeof(pd_value) == 8 ? 0.5f : 0.f);
    EXPECT_EQ(host::last_value(x, 0), (pd_value)100000000.5);
    if (sizeof(pd_value) == 4)
        return;
    host::send_bang(x);
    host::send_float(x, (pd_value)1e300);
    host::send_float(x, 1);
    EXPECT_NEAR(host::last_value(x, 1), 5e299, 5e299 * 1e-15);
    host::send_bang(x);
    host::send_float(x, (pd_value)-1e-300);
    host::send_float(x, 0);
    EXPECT_NEAR(host::last_value(x, 1), 5e-301, 5e-301 * 1e-15);
    // five of these leave a variance that rounding takes just below zero,
    // 2^-1290 below, which as a double would be -0: the deviation is +0
    host::send_bang(x);
    for (int i = 0; i < 5; i++)
        host::send_float(x, (pd_value)0x1.103f8e80c5d09p-645);
    EXPECT_EQ(host::last_value(x, 1), 0);
    EXPECT_FALSE(std::signbit(host::last_value(x, 1)));
}

// 2^23 and 2^23 + 1 alternating: E2 needs more than 53 bits, so under a
// Windows thread's x87 control word the odd ones would be lost (deviation
// 0), and E more than 24.  Whatever word the caller set, the results are
// the same, and every message gives the caller its word back.
TEST_F(Runstat, SameResultsUnderEveryCallersControlWord)
{
    const unsigned short original = host::control_word();
    const bool watched = host::watch_control_word(true);
    for (unsigned short word : caller_control_words())
    {
        std::uint64_t faults = host::control_word_faults();
        host::set_control_word(word);
        host::send_bang(x);
        host::clear_events();
        for (int i = 0; i < 1024; i++)
            host::send_float(x, 8388608.f + (pd_value)(i % 2));
        unsigned short after = host::control_word();
        host::set_control_word(original);
        EXPECT_EQ(after, word);
        EXPECT_EQ(host::control_word_faults(), faults) << std::hex << word;
        // the mean 2^23 + 0.5 goes out rounded to the even float (a
        // double holds it)
        EXPECT_TRUE(same_outputs(tail(host::outputs(x), 5),
                                 stats(1024, 8388609, 8388608, (pd_value)8388608.5, 0.5f)))
            << std::hex << word;
    }
    host::watch_control_word(watched);
}

// Feedback: an outlet wired back into the object's own inlet.  Each message
// is fully applied before anything is sent, and the rest of its results
// still go out as captured, whatever the nested message did.
TEST_F(Runstat, ResetThroughFeedbackDoesNotChangeWhatIsStillToBeSent)
{
    host::connect(x, 4, x, 0, host::delivery::as_bang);
    host::send_float(x, 5);
    EXPECT_TRUE(same_outputs(host::outputs(x),
                             {{4, 1}, {4, 0}, {3, 5}, {2, 5}, {0, 5}, {1, 0}}));
    host::disconnect_all();
    host::clear_events();
    host::send_float(x, 7);
    EXPECT_TRUE(same_outputs(host::outputs(x), stats(1, 7, 7, 7, 0)));
}

TEST_F(Runstat, FloatThroughFeedbackSeesTheUpdatedObject)
{
    // the mean goes back in: the nested value must find count 2 already
    host::set_max_depth(1);
    host::send_float(x, 4);
    host::connect(x, 0, x, 0);
    host::clear_events();
    host::send_float(x, 6);
    // (the nested value goes in between the outer mean and deviation)
    EXPECT_TRUE(same_outputs(host::outputs(x), outputs_t{{4, 2}, {3, 6}, {2, 4}, {0, 5}} +
                                                   stats(3, 6, 4, 5, root_two_thirds) +
                                                   outputs_t{{1, 1}}));
    host::set_max_depth(8);
}

TEST_F(Runstat, EveryFeedbackWiringLeavesASoundObject)
{
    for (int outlet = 0; outlet < 5; outlet++)
        for (auto how : {host::delivery::as_float, host::delivery::as_bang,
                         host::delivery::as_selector})
        {
            host::connect(x, outlet, x, 0, how, "clear");
            deliver(x, {F(3), F(1), F(4), F(1), F(5), F(nan), F(inf), BANG(), F(2)});
            host::disconnect_all();
            host::clear_events();
            deliver(x, {BANG(), F(2), F(4), F(4), F(4), F(5), F(5), F(7), F(9)});
            EXPECT_TRUE(same_outputs(tail(host::outputs(x), 5), stats(8, 9, 2, 5, 2)))
                << "outlet " << outlet << " wired as " << (int)how;
        }
}

}  // namespace
