// The walk at windows the reference model cannot reach in a benchmark.
//
// The model can only be filled through its float message, which walks the
// whole window each time, so filling it to W values costs W^2/2 steps:
// about 8 s at 65536 on the machine these figures were first taken on, and
// hours at 2^20.  This does the model's work per message (append, add,
// drop, subtract, the rebuild test, the walk from the oldest value, the
// mean and the deviation) over the same std::deque<long double>, but can be
// filled without walking.  Where both run (4096 and 65536), their times
// are reported side by side.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>

namespace bench {

class deque_walk
{
public:
    explicit deque_walk(std::uint64_t capacity) : capacity_(capacity) {}

    // append without the walk: only to build a full window quickly
    void fill(float f)
    {
        long double v = f;
        held_.push_back(v);
        add(v);
    }

    void send(float f)
    {
        long double v = f;
        held_.push_back(v);
        add(v);
        if (E2_ > peak_)
            peak_ = E2_;
        if (held_.size() > capacity_)
        {
            long double old = held_.front();
            held_.pop_front();
            E2_ = E2_ - old * old;
            E_ = E_ - old;
            if (!std::isfinite(E_) || !std::isfinite(E2_) || E2_ < peak_ * 0x1p-20L)
                rebuild();
        }
        long double lowest = held_.front();
        long double highest = lowest;
        for (long double x : held_)
        {
            if (lowest > x)
                lowest = x;
            else if (highest < x)
                highest = x;
        }
        long double n = (long double)held_.size();
        long double mean = E_ / n;
        long double variance = (E2_ - E_ * E_ / n) / n;
        results_[0] = (float)highest;
        results_[1] = (float)lowest;
        results_[2] = (float)mean;
        results_[3] = (float)std::sqrt((double)variance);
    }

    const float *results() const { return results_; }

private:
    void add(long double v)
    {
        E2_ = E2_ + v * v;
        E_ = E_ + v;
    }

    void rebuild()
    {
        for (long double x : held_)
            if (!std::isfinite(x))
                return;
        E_ = E2_ = 0;
        for (long double x : held_)
            add(x);
        peak_ = E2_;
    }

    std::uint64_t capacity_;
    std::deque<long double> held_;
    long double E_ = 0;
    long double E2_ = 0;
    long double peak_ = 0;
    float results_[4] = {};
};

}  // namespace bench
