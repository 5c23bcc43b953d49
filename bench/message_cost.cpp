// Single messages to slidestat, each timed on its own.
//
//   slowest/random/16/T    the reference: the median float message of
//                          [slidestat 16] over 2^20 messages, taken first,
//                          between the windows and last (T)
//   slowest/P/W            a window of W filled with input P, untimed, then
//                          each of the next W + 1 float messages timed
//   slowest/fill_decreasing/W   the W + 1 float messages from an empty
//                          window on, the fill itself timed
//   reset/bang/W           a bang on a full window of W
//   reset/size_1/W         "size 1" on a full window of W
//
// W + 1 messages after a fill of W take every held value out once, and take
// in the event of each input with an event (inputs.hpp): the spike that
// arrives first leaves with the last of them.
//
// An interrupt or a preemption lands on a different message in each round,
// while a cost of the object's own comes back in every round over the same
// input from a fresh object.  So each message's cost is the least of its
// rounds, and the slowest message is the largest of those; the slowest in
// any one round is reported beside it.

#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "box.hpp"
#include "inputs.hpp"

namespace {

using bench::external;
using bench::pattern;
using bench::stream;
using steady = std::chrono::steady_clock;

const int rounds = 3;

// The processor's time-stamp counter, fenced so that the message's work
// can neither start before it is read nor finish after.
std::uint64_t ticks()
{
    _mm_lfence();
    std::uint64_t t = __rdtsc();
    _mm_lfence();
    return t;
}

// Nanoseconds per tick, from the steady clock over the same span.
struct tick_rate
{
    steady::time_point clock0 = steady::now();
    std::uint64_t tick0 = ticks();
    double ns_per_tick() const
    {
        return std::chrono::duration<double, std::nano>(steady::now() - clock0).count() /
               (double)(ticks() - tick0);
    }
};

double quantile(std::vector<std::uint32_t> v, double q)
{
    std::size_t k = (std::size_t)(q * (double)(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + (long)k, v.end());
    return (double)v[k];
}

struct stretch
{
    pattern input;
    std::uint64_t window;
    bool from_empty;      // the fill is timed too
    std::uint64_t timed;  // messages
};

void slowest(benchmark::State &state, stretch s)
{
    bench::release_held_window();
    // 32 bits of ticks are about two seconds here: a longer message shows
    // as that long
    std::vector<std::uint32_t> best(s.timed, std::numeric_limits<std::uint32_t>::max());
    std::uint64_t raw_slowest = 0;
    tick_rate rate;
    for (auto _ : state)
        for (int r = 0; r < rounds; r++)
        {
            external box("slidestat", {(pd_value)s.window});
            stream in(s.input, s.window);
            if (!s.from_empty)
                for (std::uint64_t i = 0; i < s.window; i++)
                    box.fill(in.next());
            for (std::uint64_t i = 0; i < s.timed; i++)
            {
                pd_value f = in.next();
                std::uint64_t t0 = ticks();
                host::send_float(box.object, f);
                std::uint64_t cost = ticks() - t0;
                raw_slowest = std::max(raw_slowest, cost);
                best[i] = (std::uint32_t)std::min<std::uint64_t>(best[i], cost);
            }
        }
    double ns = rate.ns_per_tick();

    std::vector<std::uint32_t> empty(100000);
    for (auto &e : empty)
    {
        std::uint64_t t0 = ticks();
        e = (std::uint32_t)(ticks() - t0);
    }

    auto worst = std::max_element(best.begin(), best.end());
    // counted from the first value the object got
    std::uint64_t at = (std::uint64_t)(worst - best.begin()) + 1 + (s.from_empty ? 0 : s.window);
    state.counters["median_ns"] = quantile(best, 0.5) * ns;
    state.counters["slowest_ns"] = (double)*worst * ns;
    // a label, as counters go out with six digits
    state.SetLabel("slowest at value " + std::to_string(at));
    state.counters["raw_slowest_ns"] = (double)raw_slowest * ns;
    state.counters["timer_ns"] = quantile(empty, 0.5) * ns;
}

// A bang or "size 1" on a full window: the nanoseconds per value it drops,
// the least of the rounds.
void reset(benchmark::State &state, bool trim, std::uint64_t window)
{
    bench::release_held_window();
    double best = std::numeric_limits<double>::infinity();
    for (auto _ : state)
        for (int r = 0; r < rounds; r++)
        {
            external box("slidestat", {(pd_value)window});
            stream in(pattern::random, window);
            for (std::uint64_t i = 0; i < window; i++)
                box.fill(in.next());
            steady::time_point t0 = steady::now();
            if (trim)
                host::send_message(box.object, "size", {1});
            else
                host::send_bang(box.object);
            best = std::min(best, std::chrono::duration<double, std::nano>(steady::now() - t0).count());
        }
    double dropped = (double)(trim ? window - 1 : window);
    state.counters["message_ms"] = best * 1e-6;
    state.counters["ns_per_dropped_value"] = best / dropped;
}

benchmark::internal::Benchmark *once(benchmark::internal::Benchmark *b)
{
    return b->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

void bench::register_message_cost()
{
    // The reference three times, so that the ratios to it come from the
    // same run, and a busy spell on the machine, which slows even the
    // fastest of the rounds, does not make it seem slower than it is: the
    // least of the three counts.
    auto reference = [](const char *when) {
        once(benchmark::RegisterBenchmark((std::string("slowest/random/16/") + when).c_str(),
                                          slowest,
                                          stretch{pattern::random, 16, false, 1u << 20}));
    };
    const pattern after_fill[] = {pattern::random, pattern::spike, pattern::increasing,
                                  pattern::decreasing, pattern::jump,
                                  pattern::infinity_leaving, pattern::huge_leaving};
    for (std::uint64_t w : {std::uint64_t(1) << 20, std::uint64_t(1) << 24})
    {
        reference(w == 1u << 20 ? "first" : "between");
        std::string size = "/" + std::to_string(w);
        for (pattern p : after_fill)
            once(benchmark::RegisterBenchmark(("slowest/" + name(p) + size).c_str(), slowest,
                                              stretch{p, w, false, w + 1}));
        once(benchmark::RegisterBenchmark(("slowest/fill_decreasing" + size).c_str(), slowest,
                                          stretch{pattern::decreasing, w, true, w + 1}));
    }
    reference("last");

    const std::uint64_t full = 1u << 20;
    once(benchmark::RegisterBenchmark("reset/bang/1048576", reset, false, full));
    once(benchmark::RegisterBenchmark("reset/size_1/1048576", reset, true, full));
}
