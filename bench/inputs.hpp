// The input streams the benchmarks feed the objects, made on the fly so a
// stream can go on for as long as a window needs (2^24 values and more)
// without holding it in memory.  Each stream is deterministic: the same
// kind, window and start give the same values.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "pd_value.hpp"

namespace bench {

enum class pattern
{
    random,      // uniform on [0, 1)
    increasing,  // 0, 1, 2, ...: every held value may still become the minimum
    decreasing,  // 0, -1, -2, ...: every held value may still become the maximum
    spike,       // random, and 1e20 as every (window + 1)-th value
    constant,    // 0.5 for ever: every held value is both extremes' candidate
    // Each of these has one event, at the first value after the first
    // window is full (value number window + 1):
    jump,              // the decreasing ramp, with 1 there: above every
                       // value held, so every candidate maximum gives way
    infinity_leaving,  // +inf, then 1 for ever: the inf leaves there
    huge_leaving,      // 1e20, then 1 for ever: the 1e20 leaves there
};

inline std::string name(pattern p)
{
    switch (p)
    {
    case pattern::random: return "random";
    case pattern::increasing: return "increasing";
    case pattern::decreasing: return "decreasing";
    case pattern::spike: return "spike";
    case pattern::constant: return "constant";
    case pattern::jump: return "jump";
    case pattern::infinity_leaving: return "infinity_leaving";
    case pattern::huge_leaving: return "huge_leaving";
    }
    return "?";
}

// xorshift64*: a few cycles a number, next to the tens of nanoseconds a
// message costs
inline std::uint64_t xorshift64star(std::uint64_t &state)
{
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
}

class stream
{
public:
    stream(pattern p, std::uint64_t window) : kind_(p), window_(window), period_(window + 1) {}

    pd_value next()
    {
        std::uint64_t i = step_++;
        switch (kind_)
        {
        case pattern::random: return uniform();
        case pattern::increasing: return (pd_value)i;  // stays non-decreasing past 2^24
        case pattern::decreasing: return -(pd_value)i;
        case pattern::spike:
            // the period is one more than the window, so each spike leaves
            // a window that holds no other one, and the sums fall by far
            // more than what they hold then
            return i % period_ == period_ - 1 ? 1e20f : uniform();
        case pattern::constant: return 0.5f;
        case pattern::jump: return i == window_ ? 1.f : -(pd_value)i;
        case pattern::infinity_leaving: return i == 0 ? HUGE_VALF : 1.f;
        case pattern::huge_leaving: return i == 0 ? 1e20f : 1.f;
        }
        return 0;
    }

private:
    pd_value uniform() { return (pd_value)(xorshift64star(state_) >> 40) * 0x1p-24f; }

    pattern kind_;
    std::uint64_t window_;
    std::uint64_t period_;
    std::uint64_t step_ = 0;
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

}  // namespace bench
