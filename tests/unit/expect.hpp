// Shared helpers for the unit tests: a message script, the five results of
// one value in their order, and float comparison that treats NaN as equal
// to NaN but tells +0 from -0.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pd_host.hpp"

using outputs_t = std::vector<std::pair<int, pd_value>>;

// count (outlet 4), max (3), min (2), mean (0), deviation (1)
inline outputs_t stats(pd_value count, pd_value max, pd_value min, pd_value mean, pd_value deviation)
{
    return {{4, count}, {3, max}, {2, min}, {0, mean}, {1, deviation}};
}

inline outputs_t operator+(outputs_t a, const outputs_t &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bool same_float(pd_value a, pd_value b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline std::string show(const outputs_t &v)
{
    std::string s;
    char buf[64];
    for (auto &p : v)
    {
        snprintf(buf, sizeof buf, "%s%d:%.9g", s.empty() ? "" : " ", p.first, p.second);
        s += buf;
    }
    return s;
}

inline ::testing::AssertionResult same_outputs(const outputs_t &got, const outputs_t &want)
{
    bool ok = got.size() == want.size();
    for (std::size_t i = 0; ok && i < got.size(); i++)
        ok = got[i].first == want[i].first && same_float(got[i].second, want[i].second);
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  got:  " << show(got) << "\n  want: " << show(want);
}

// One message into an object: a float (on an inlet), a bang, or a named
// message with optional float arguments.
struct msg
{
    enum kind_t { f, bang, named } kind;
    pd_value value = 0;
    int inlet = 0;
    std::string selector;
    std::vector<pd_value> args;
};

inline msg F(pd_value v, int inlet = 0) { return {msg::f, v, inlet, "", {}}; }
inline msg BANG() { return {msg::bang, 0, 0, "", {}}; }
inline msg M(const std::string &sel, std::vector<pd_value> args = {})
{
    return {msg::named, 0, 0, sel, std::move(args)};
}

inline void deliver(void *x, const msg &m)
{
    switch (m.kind)
    {
    case msg::f: host::send_float(x, m.value, m.inlet); break;
    case msg::bang: host::send_bang(x); break;
    case msg::named: host::send_message(x, m.selector, m.args); break;
    }
}

inline void deliver(void *x, const std::vector<msg> &script)
{
    for (const msg &m : script)
        deliver(x, m);
}

inline std::vector<msg> repeat(pd_value v, int times)
{
    return std::vector<msg>((std::size_t)times, F(v));
}

inline std::vector<msg> operator+(std::vector<msg> a, const std::vector<msg> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// x87 control words a caller may have set: a Linux thread's (64-bit
// significand, to nearest), a Windows thread's (53 bits), 24 bits, and 64
// bits rounding toward zero and upward.  The objects must give the same
// results under each.  Without an x87 there is only the host's 0.
inline const std::vector<unsigned short> &caller_control_words()
{
#if defined(__i386__) || defined(__x86_64__)
    static const std::vector<unsigned short> words = {0x037f, 0x027f, 0x007f, 0x0f7f, 0x0b7f};
#else
    static const std::vector<unsigned short> words = {0};
#endif
    return words;
}

inline outputs_t tail(const outputs_t &v, std::size_t n)
{
    return n >= v.size() ? v : outputs_t(v.end() - (long)n, v.end());
}
