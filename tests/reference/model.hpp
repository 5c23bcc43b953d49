// A plain second implementation of runstat and slidestat, written from the
// behaviour and not from the externals' sources, to check them against and
// to serve the benchmarks as the slow, obvious baseline.
//
// slidestat here keeps its values in a std::deque and finds the extremes by
// walking every held value after each change, as the object was first
// described; the externals track them incrementally.  The sums are the same
// running long double sums, formed in the same order, so every result must
// come out bit for bit as the external sends it.
//
// Each method appends what the object would send, in order, to an outputs
// vector; pass nullptr to run without recording (for timing).
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace reference {

// One thing the object does that a patch can see: a float on an outlet, or
// a console line (post for information, error through pd_error).
struct output
{
    enum kind_t { outlet, post, error } kind;
    int index;    // outlet, left to right (outlets only)
    float value;  // (outlets only)
    std::string text;  // (console lines only)
};
using outputs = std::vector<output>;

// outlets, left to right
enum : int { mean_outlet = 0, deviation_outlet = 1, min_outlet = 2, max_outlet = 3, count_outlet = 4 };

namespace detail {

// Unrecorded, a value is still formed and stored here: a timing run must
// not let the compiler drop the walk that finds it.
inline volatile float unrecorded;

inline void send(outputs *out, int outlet, float value)
{
    if (out)
        out->push_back({output::outlet, outlet, value, {}});
    else
        unrecorded = value;
}

inline void say(outputs *out, output::kind_t kind, const char *text)
{
    if (out)
        out->push_back({kind, 0, 0, text});
}

// The running sum and sum of squares.  Squares of widened floats are exact
// in long double; the sums round at each step, which is the point: the
// model must round exactly where the objects do.
struct sums
{
    long double E = 0;
    long double E2 = 0;

    void add(long double v)
    {
        E2 = E2 + v * v;
        E = E + v;
    }
    void subtract(long double v)
    {
        E2 = E2 - v * v;
        E = E - v;
    }
};

// Mean and population deviation of n values, sent to outlets 0 and 1;
// nothing at all when n >= 1 fails (n is 0, or a NaN count).
inline void send_summary(const sums &s, long double n, outputs *out)
{
    if (!(n >= 1))
        return;
    long double mean = s.E / n;
    long double deviation = 0;
    if (n != 1)
    {
        long double square_of_sum = s.E * s.E;
        long double variance = (s.E2 - square_of_sum / n) / n;
        deviation = std::sqrt((double)variance);
    }
    if (mean != mean)
        mean = 0;
    if (deviation != deviation)  // a variance below 0 has no root
        deviation = 0;
    send(out, mean_outlet, (float)mean);
    send(out, deviation_outlet, (float)deviation);
}

}  // namespace detail

// Everything since creation or the last reset; keeps no values.
class runstat_model
{
public:
    void float_message(float f, outputs *out)
    {
        long double v = f;
        sums_.add(v);
        count_ = count_ + 1;
        size_ = (float)count_;  // nearest float once 2^24 is passed
        if (count_ == 1)
        {
            min_ = v;
            max_ = v;
        }
        else if (min_ > v)
            min_ = v;
        else if (max_ < v)
            max_ = v;
        detail::send(out, count_outlet, size_);
        detail::send(out, max_outlet, (float)max_);
        detail::send(out, min_outlet, (float)min_);
        detail::send_summary(sums_, (long double)count_, out);
    }

    void bang(outputs *out)
    {
        if (size_ > 0)
            detail::send(out, count_outlet, 0);
        *this = runstat_model();
    }

    void clear(outputs *out) { bang(out); }

    std::uint64_t count() const { return count_; }

private:
    detail::sums sums_;
    long double min_ = 0;
    long double max_ = 0;
    float size_ = 0;
    std::uint64_t count_ = 0;
};

// The most recent values, up to a capacity.
class slidestat_model
{
public:
    static constexpr float largest_capacity = 16777216.f;  // 2^24

    // `capacity` is the creation argument; a box without one gets 0.
    explicit slidestat_model(float capacity, outputs *out = nullptr)
    {
        capacity_ = clamped(capacity, out);
    }

    void float_message(float f, outputs *out)
    {
        take(f);
        detail::send(out, count_outlet, size_);
        send_extremes(out);
        detail::send_summary(sums_, (long double)size_, out);
    }

    // What a float does to the window, without the walk and without
    // sending: the benchmarks fill large windows with it, where filling
    // through float_message would walk W^2/2 values.
    void take(float f)
    {
        bool full = !(capacity_ > size_);
        float newsize = full ? size_ : size_ + 1;
        long double v = f;
        held_.push_back(v);
        sums_.add(v);
        if (sums_.E2 > peak_)
            peak_ = sums_.E2;
        if (full)
            drop_oldest();
        size_ = newsize;
        if (full)
            rebuild_if_lost();
    }

    // A float whose storage could not be had: ignored, with one error line.
    void float_without_memory(outputs *out)
    {
        detail::say(out, output::error, "slidestat: out of memory, value ignored");
    }

    // "size n" on the left inlet ("size" alone gives n = 0).
    void size_message(float n, outputs *out)
    {
        n = clamped(n, out);
        capacity_ = n;
        if (!(size_ > n))
            return;
        int deleted = (int)(size_ - n);  // truncated: 3 - 2.5 drops nothing
        for (int i = 0; i < deleted; i++)
        {
            drop_oldest();
            size_ = size_ - 1;
        }
        if (deleted > 0)
            rebuild_if_lost();
        send_extremes(out);
    }

    // A float on the right inlet is "size" with that float.
    void right_inlet(float n, outputs *out) { size_message(n, out); }

    void bang(outputs *out)
    {
        if (size_ > 0)
            detail::send(out, count_outlet, 0);
        sums_ = detail::sums();
        size_ = 0;
        peak_ = 0;
        held_.clear();
    }

    const std::deque<long double> &held() const { return held_; }
    float count() const { return size_; }
    float capacity() const { return capacity_; }
    // how often the sums were added up again: lets a test see that its
    // input reaches that path
    std::uint64_t rebuilds() const { return rebuilds_; }

private:
    static float clamped(float n, outputs *out)
    {
        if (1 > n)
        {
            detail::say(out, output::post, "slidestat: buffer size set to minimum = 1");
            n = 1;
        }
        if (n > largest_capacity)
        {
            detail::say(out, output::post, "slidestat: buffer size set to maximum = 16777216");
            n = largest_capacity;
        }
        return n;  // NaN passes both tests untouched
    }

    void drop_oldest()
    {
        long double v = held_.front();
        held_.pop_front();
        sums_.subtract(v);
    }

    // After values have left: when the sums no longer describe what is
    // held (not finite, or E2 cancelled to below 2^-20 of its peak) and
    // every held value is finite, add the held values up again, oldest
    // first.  While a non-finite value is held the sums stand.
    void rebuild_if_lost()
    {
        bool lost = !std::isfinite(sums_.E) || !std::isfinite(sums_.E2) ||
                    sums_.E2 < peak_ * 0x1p-20L;
        if (!lost)
            return;
        for (long double v : held_)
            if (!std::isfinite(v))
                return;
        sums_ = detail::sums();
        for (long double v : held_)
            sums_.add(v);
        peak_ = sums_.E2;
        rebuilds_++;
    }

    // The walk from the oldest value: a NaN oldest value wins no comparison
    // and so stays both extremes; a later NaN loses every comparison and is
    // skipped; of equal values the oldest stays (so +0 and -0 keep the sign
    // of the older).
    void send_extremes(outputs *out) const
    {
        if (held_.empty())
            return;
        long double lowest = held_.front();
        long double highest = lowest;
        for (long double v : held_)
        {
            if (lowest > v)
                lowest = v;
            else if (highest < v)
                highest = v;
        }
        detail::send(out, max_outlet, (float)highest);
        detail::send(out, min_outlet, (float)lowest);
    }

    detail::sums sums_;
    long double peak_ = 0;  // largest E2 since the last reset or rebuild
    float size_ = 0;
    float capacity_ = 1;
    std::deque<long double> held_;  // oldest first
    std::uint64_t rebuilds_ = 0;
};

}  // namespace reference
