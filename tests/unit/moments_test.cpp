// The core's E_subtract_nonfinite on its own: what it makes of sums that a
// value staying keeps from being finite must be, bit for bit, what one
// E_subtract per leaving value, in turn, leaves in them.  The reference
// model takes each value out one at a time, so its sums before and after
// a trim are the test; the trim itself is the model's.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "model.hpp"
#include "moments.hpp"

namespace {

float from_bits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

const float inf = from_bits(0x7f800000), minus_inf = from_bits(0xff800000);
const float nan = from_bits(0x7fc00000), minus_nan = from_bits(0xffc00000);
// payloads: a larger significand wins over a smaller one whatever the sign
const float nan_payload = from_bits(0x7fc12345), minus_nan_payload = from_bits(0xffe00001);
const float signalling = from_bits(0x7f800001), minus_signalling = from_bits(0xffa00000);

struct sums
{
    extended E;
    extended E2;
};

bool same_bits(extended a, extended b)
{
    extended_bits x = extended_to_bits(a), y = extended_to_bits(b);
    return x.sign_exponent == y.sign_exponent && x.significand == y.significand;
}

std::string show(extended v)
{
    extended_bits b = extended_to_bits(v);
    char buf[48];
    snprintf(buf, sizeof buf, "%04x:%016llx", b.sign_exponent, (unsigned long long)b.significand);
    return buf;
}

// Trims the model to `kept`; when a value that stays and one that leaves
// are not finite, checks the sums against E_subtract_nonfinite of those
// before.  Returns whether it checked.
bool check_trim(reference::slidestat_model &m, std::uint32_t kept, const std::string &what)
{
    const auto &held = m.held();
    std::size_t gone = held.size() - kept;
    bool gone_nonfinite = false, kept_nonfinite = false;
    for (std::size_t i = 0; i < held.size(); i++)
        (i < gone ? gone_nonfinite : kept_nonfinite) |= !extended_isfinite(held[i]);
    sums want = {m.sums().E, m.sums().E2};
    m.size_message((float)kept, nullptr);
    if (!kept_nonfinite || !gone_nonfinite)
        return false;
    E_subtract_nonfinite(&want);
    EXPECT_TRUE(same_bits(m.sums().E, want.E))
        << what << ": E " << show(m.sums().E) << ", want " << show(want.E);
    EXPECT_TRUE(same_bits(m.sums().E2, want.E2))
        << what << ": E2 " << show(m.sums().E2) << ", want " << show(want.E2);
    return true;
}

struct trim_case
{
    const char *name;
    std::vector<float> window;  // oldest first
    std::uint32_t kept;
};

TEST(RunningSums, TrimsOfValuesThatAreNotFinite)
{
    const std::vector<trim_case> cases = {
        {"inf goes, inf stays", {inf, 1, inf, 2}, 1},
        {"-inf goes, -inf stays", {minus_inf, 1, 2, minus_inf}, 1},
        {"inf goes, -inf stays", {1, inf, 2, minus_inf}, 1},
        {"-inf goes, inf stays", {minus_inf, inf, 3}, 2},
        {"NaN goes, inf stays", {nan, 5, inf}, 1},
        {"inf goes, NaN stays", {inf, 5, 6, nan}, 1},
        {"several infs go, NaN stays", {inf, minus_inf, inf, 7, minus_nan}, 2},
        {"a larger NaN goes, a smaller stays", {nan_payload, 1, minus_nan}, 1},
        {"a smaller NaN goes, a larger stays", {minus_nan, 1, 2, nan_payload}, 1},
        {"NaNs of equal significands and both signs", {minus_nan, nan, 3, minus_nan}, 1},
        {"signalling NaNs", {signalling, minus_signalling, 4, minus_nan_payload}, 1},
        {"every kind goes and stays", {inf, nan, minus_inf, minus_nan_payload, 1, inf, minus_nan}, 2},
        {"the default NaN, then a NaN of its significand", {inf, minus_inf, nan, 8, nan}, 1},
        {"only finite values go", {1, 2, 3, inf}, 1},
    };
    for (const trim_case &c : cases)
    {
        reference::slidestat_model m((float)c.window.size());
        for (float f : c.window)
            m.float_message(f, nullptr);
        check_trim(m, c.kept, c.name);
    }
}

// Windows that slide, grow and are trimmed over values that are mostly not
// finite, so the sums have taken in and given out NaNs of every sign and
// significand, and infinities of both signs, before each trim.
TEST(RunningSums, RandomTrimsOfValuesThatAreNotFinite)
{
    const std::vector<float> pool = {1, -2.5f, 3e38f, inf, minus_inf, nan, minus_nan,
                                     nan_payload, minus_nan_payload, signalling,
                                     minus_signalling};
    std::mt19937_64 bits(16);
    int checked = 0;
    for (int run = 0; run < 400; run++)
    {
        float capacity = (float)(2 + bits() % 12);
        reference::slidestat_model m(capacity);
        for (int i = 0; i < 300; i++)
        {
            std::uint64_t roll = bits() % 100;
            if (roll < 12 && m.held().size() > 1)
            {
                std::uint32_t kept = 1 + (std::uint32_t)(bits() % (m.held().size() - 1));
                checked += check_trim(m, kept, "run " + std::to_string(run) + " at " + std::to_string(i));
                m.size_message(capacity, nullptr);
            }
            else if (roll < 14)
                m.bang(nullptr);
            else
                m.float_message(pool[bits() % pool.size()], nullptr);
        }
    }
    EXPECT_GT(checked, 5000);
}

}  // namespace
