// Single messages to slidestat, each timed on its own.
//
//   slowest/random/16/T    the reference: the median float message of
//                          [slidestat 16] over 2^20 messages, taken first,
//                          between the windows and last (T)
//   slowest/P/W            a window of W filled with input P, untimed, then
//                          each of the next W + 1 float messages timed
//   slowest/fill_decreasing/W   the W + 1 float messages from an empty
//                          window on, the fill itself timed
//   drop/W/H               on a full window of W, each on its own: the
//                          messages that drop many values (a bang, "size"
//                          and the right inlet to 16, to half and to 1),
//                          floats after a bang (the window growing again)
//                          and after a trim, the ticks that give the
//                          blocks back, and deleting the box; H is the heap:
//                          "ordered" as the fill leaves it, or
//                          "scattered", its free blocks in random order
//                          before the fill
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
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "box.hpp"
#include "inputs.hpp"
#include "timing.hpp"

namespace {

using bench::external;
using bench::pattern;
using bench::stream;
using bench::ticks;
using bench::tick_rate;

const int rounds = 3;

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

// One full window and the messages that drop many of its values, each
// the least of its rounds, in ticks of the time-stamp counter.
struct drop_costs
{
    std::map<std::string, std::uint64_t> best;
    void keep(const std::string &what, std::uint64_t cost)
    {
        auto it = best.find(what);
        if (it == best.end() || cost < it->second)
            best[what] = cost;
    }
};

// A message timed once after a fill finds the host's dispatch of it cold
// (a patch sending it again would not): the same capacity again, which
// changes nothing, goes first, through the same inlet.
template <typename F>
std::uint64_t timed(void *box, pd_value window, int inlet, F &&message)
{
    if (inlet)
        host::send_float(box, window, inlet);
    else
        host::send_message(box, "size", {window});
    std::uint64_t t0 = ticks();
    message();
    return ticks() - t0;
}

template <typename F>
std::uint64_t timed(F &&message)
{
    std::uint64_t t0 = ticks();
    message();
    return ticks() - t0;
}

// Each of the first `count` of a run of messages timed on its own: the
// slowest and the median.
struct run_of
{
    std::vector<std::uint32_t> cost;
    void add(std::uint64_t c) { cost.push_back((std::uint32_t)std::min<std::uint64_t>(c, UINT32_MAX)); }
    std::uint64_t slowest() const { return *std::max_element(cost.begin(), cost.end()); }
    std::uint64_t median() const { return (std::uint64_t)quantile(cost, 0.5); }
};

void drops(benchmark::State &state, std::uint64_t window, bool scattered)
{
    bench::release_held_window();
    drop_costs costs;
    tick_rate rate;
    const pd_value w = (pd_value)window;
    for (auto _ : state)
        for (int r = 0; r < rounds; r++)
        {
            void *box = host::create("slidestat", {w});
            if (scattered)
                bench::scatter_heap(window);
            stream in(pattern::random, window);
            auto fill = [&](std::uint64_t values) {
                for (std::uint64_t i = 0; i < values; i++)
                    host::send_float(box, in.next());
            };
            auto size = [&](pd_value n) { host::send_message(box, "size", {n}); };
            auto right = [&](pd_value n) { host::send_float(box, n, 1); };
            fill(window);
            run_of sliding;
            for (int i = 0; i < 4096; i++)
            {
                pd_value f = in.next();
                sliding.add(timed([&] { host::send_float(box, f); }));
            }
            costs.keep("float_full", sliding.median());

            costs.keep("bang", timed(box, w, 0, [&] { host::send_bang(box); }));
            run_of growing;
            for (int i = 0; i < 1000; i++)
            {
                pd_value f = in.next();
                growing.add(timed([&] { host::send_float(box, f); }));
            }
            costs.keep("float_after_bang", growing.slowest());
            bench::drain_release();
            fill(window - 1000);

            // the floats after a trim, a tick every 64 of them giving the
            // blocks back
            costs.keep("size_16", timed(box, w, 0, [&] { size(16); }));
            run_of freeing;
            for (int i = 0; i < 1024; i++)
            {
                pd_value f = in.next();
                freeing.add(timed([&] { host::send_float(box, f); }));
                if (i % 64 == 63)
                    host::tick();
            }
            costs.keep("float_after_trim", freeing.slowest());
            bench::drain_release();
            size(w);
            fill(window - 16);

            costs.keep("right_16", timed(box, w, 1, [&] { right(16); }));
            bench::drain_release();
            right(w);
            fill(window - 16);

            costs.keep("size_half", timed(box, w, 0, [&] { size(w / 2); }));
            bench::drain_release();
            size(w);
            fill(window / 2);

            costs.keep("right_half", timed(box, w, 1, [&] { right(w / 2); }));
            bench::drain_release();
            right(w);
            fill(window / 2);

            costs.keep("size_1", timed(box, w, 0, [&] { size(1); }));
            bench::drain_release();
            size(w);
            fill(window - 1);

            host::send_bang(box);
            run_of release;
            for (int i = 0; i < 1000; i++)
                release.add(timed([] { host::tick(); }));
            costs.keep("tick", release.slowest());
            costs.keep("tick_median", release.median());
            bench::drain_release();
            fill(window);

            costs.keep("delete", timed([&] { host::destroy(box); }));
            bench::drain_release();
        }
    double ns = rate.ns_per_tick();
    for (const auto &c : costs.best)
        state.counters[c.first + "_ns"] = (double)c.second * ns;
}

benchmark::internal::Benchmark *once(benchmark::internal::Benchmark *b)
{
    return b->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

void bench::scatter_heap(std::uint64_t blocks)
{
    // a node: 32 bytes in the float build, 40 in the double, 48 with
    // malloc's header in both
    const std::size_t node_size = 32;
    std::size_t bytes = blocks * sizeof(void *);
    void **list = (void **)mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (list == MAP_FAILED)
    {
        fprintf(stderr, "cannot map the list of blocks\n");
        exit(1);
    }
    for (std::uint64_t i = 0; i < blocks; i++)
        list[i] = malloc(node_size);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (std::uint64_t i = blocks - 1; i > 0; i--)
        std::swap(list[i], list[bench::xorshift64star(state) % (i + 1)]);
    for (std::uint64_t i = 0; i < blocks; i++)
        free(list[i]);
    munmap(list, bytes);
}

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

    for (std::uint64_t w : {std::uint64_t(1) << 20, std::uint64_t(1) << 24})
        for (bool scattered : {false, true})
            once(benchmark::RegisterBenchmark(
                ("drop/" + std::to_string(w) + (scattered ? "/scattered" : "/ordered")).c_str(),
                drops, w, scattered));
}
