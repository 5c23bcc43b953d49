// Benchmarks of the two externals through the stand-in host.
//
//   floor/P             making the input alone
//   host/P              the input through the host into an object that
//                       only sends five floats (bench_null): the host's share
//   runstat/P           ns per value
//   slidestat/P/W       ns per value with a full window of W
//   walk/P/W            the reference model: the walk over the window
//   walk_deque/P/W      the same model, filled without walking, for windows
//                       it cannot be filled to in reasonable time
//   tail/C/P/W          each message timed on its own: median and worst
//   heap/slidestat/P/W  heap bytes per held value
//
// P is the input pattern (inputs.hpp).  Each timed iteration is one float
// message, so the time column is nanoseconds per value.  A window is filled
// before its timing starts, and the filled object is kept for the
// repetitions of the same benchmark.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inputs.hpp"
#include "model.hpp"
#include "pd_host.hpp"

namespace {

using bench::pattern;
using bench::stream;

// ------------------------------------------------------------ subjects

// One box of an external in the stand-in host.
struct external
{
    void *object;
    external(const char *cls, std::vector<float> args)
        : object(host::create(cls, args))
    {
        if (!object)
        {
            fprintf(stderr, "cannot create %s\n", cls);
            exit(1);
        }
    }
    ~external() { host::destroy(object); }
    external(const external &) = delete;
    external &operator=(const external &) = delete;
    void fill(float f) { host::send_float(object, f); }
    void send(float f) { host::send_float(object, f); }
};

struct model
{
    reference::slidestat_model m;
    explicit model(std::uint64_t window) : m((float)window) {}
    void fill(float f) { m.float_message(f, nullptr); }
    void send(float f) { m.float_message(f, nullptr); }
};

// The model again, filled without walking, for windows the walk would take
// hours to fill; each timed message still walks the whole window.
struct deque : model
{
    explicit deque(std::uint64_t window) : model(window) {}
    void fill(float f) { m.take(f); }
};

// A filled subject is kept from one repetition to the next (filling the
// model to 65536 takes seconds); whatever the previous benchmark kept is
// freed first, so only one large window is held at a time.
std::function<void()> release_held;

template <typename Subject>
void per_value(benchmark::State &state, const std::string &key, pattern p,
               std::uint64_t window, std::function<Subject *()> make)
{
    static std::string held_key;
    static std::unique_ptr<Subject> held;
    static std::unique_ptr<stream> input;
    if (held_key != key)
    {
        if (release_held)
            release_held();
        held.reset(make());
        input = std::make_unique<stream>(p, window);
        for (std::uint64_t i = 0; i < window; i++)
            held->fill(input->next());
        held_key = key;
        release_held = [] {
            held.reset();
            input.reset();
            held_key.clear();
        };
    }
    Subject *subject = held.get();
    stream *in = input.get();
    for (auto _ : state)
        subject->send(in->next());
    state.SetItemsProcessed(state.iterations());
}

void floor_only(benchmark::State &state, pattern p)
{
    stream in(p, 4096);
    for (auto _ : state)
    {
        float f = in.next();
        benchmark::DoNotOptimize(f);
    }
    state.SetItemsProcessed(state.iterations());
}

// ------------------------------------------------------------ tail latency

std::uint64_t ticks()
{
    _mm_lfence();
    std::uint64_t t = __rdtsc();
    _mm_lfence();
    return t;
}

double quantile(std::vector<std::uint64_t> v, double q)
{
    std::size_t k = (std::size_t)(q * (double)(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + (long)k, v.end());
    return (double)v[k];
}

// Times each of 2W messages after a fill of W (so a spike that arrives
// after the fill also leaves), in several rounds over the
// same input from a fresh object.  An interrupt or a preemption lands on a
// different message each round, a cost of the object's own comes back in
// every round: so the worst message is the largest of the per-message
// minima, and the raw worst (any round) is reported beside it.
void tail(benchmark::State &state, const char *cls, pattern p, std::uint64_t window)
{
    const int rounds = 5;
    const std::uint64_t timed = 2 * window;
    std::vector<std::uint64_t> best(timed, UINT64_MAX);
    std::uint64_t raw_worst = 0;
    if (release_held)
        release_held();
    release_held = nullptr;

    auto clock0 = std::chrono::steady_clock::now();
    std::uint64_t tick0 = ticks();
    for (auto _ : state)
    {
        for (int r = 0; r < rounds; r++)
        {
            external box(cls, {(float)window});
            stream in(p, window);
            for (std::uint64_t i = 0; i < window; i++)
                box.fill(in.next());
            for (std::uint64_t i = 0; i < timed; i++)
            {
                float f = in.next();
                std::uint64_t t0 = ticks();
                host::send_float(box.object, f);
                std::uint64_t cost = ticks() - t0;
                best[i] = std::min(best[i], cost);
                raw_worst = std::max(raw_worst, cost);
            }
        }
    }
    double ns_per_tick = std::chrono::duration<double, std::nano>(
                             std::chrono::steady_clock::now() - clock0).count() /
                         (double)(ticks() - tick0);

    std::vector<std::uint64_t> empty(100000);
    for (auto &e : empty)
    {
        std::uint64_t t0 = ticks();
        e = ticks() - t0;
    }

    double median = quantile(best, 0.5);
    double worst = (double)*std::max_element(best.begin(), best.end());
    state.counters["timer_ns"] = quantile(empty, 0.5) * ns_per_tick;
    state.counters["median_ns"] = median * ns_per_tick;
    state.counters["p99_ns"] = quantile(best, 0.99) * ns_per_tick;
    state.counters["p999_ns"] = quantile(best, 0.999) * ns_per_tick;
    state.counters["worst_ns"] = worst * ns_per_tick;
    state.counters["worst_over_median"] = worst / median;
    state.counters["raw_worst_ns"] = (double)raw_worst * ns_per_tick;
}

// ------------------------------------------------------------ heap

std::size_t heap_in_use()
{
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;  // small blocks, and mmapped large ones
}

// What a full window of W holds on the heap, per value: the list nodes
// with malloc's own overhead, and the queues, after the window has slid
// through W more values.
void heap(benchmark::State &state, pattern p, std::uint64_t window)
{
    if (release_held)
        release_held();
    release_held = nullptr;
    for (auto _ : state)
    {
        std::size_t before = heap_in_use();
        external box("slidestat", {(float)window});
        stream in(p, window);
        for (std::uint64_t i = 0; i < 2 * window; i++)
            box.send(in.next());
        std::size_t after = heap_in_use();
        state.counters["bytes_per_value"] = (double)(after - before) / (double)window;
    }
}

// ------------------------------------------------------------ the list

const std::uint64_t windows[] = {16, 256, 4096, 65536, 1u << 20, 1u << 24};

double min_of(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

benchmark::internal::Benchmark *repeated(benchmark::internal::Benchmark *b, double seconds = 0.2)
{
    if (seconds > 0)
        b->MinTime(seconds);
    return b->Repetitions(5)
        ->ComputeStatistics("min", min_of)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kNanosecond);
}

void register_all()
{
    const pattern streams[] = {pattern::random, pattern::increasing,
                               pattern::decreasing, pattern::spike};

    for (pattern p : streams)
        repeated(benchmark::RegisterBenchmark(("floor/" + name(p)).c_str(), floor_only, p));

    for (pattern p : {pattern::random, pattern::increasing, pattern::decreasing})
    {
        std::string key = "host/" + name(p);
        repeated(benchmark::RegisterBenchmark(key.c_str(), [=](benchmark::State &s) {
            per_value<external>(s, key, p, 0, [] { return new external("bench_null", {}); });
        }));
    }

    for (pattern p : {pattern::random, pattern::increasing, pattern::decreasing})
    {
        std::string key = "runstat/" + name(p);
        repeated(benchmark::RegisterBenchmark(key.c_str(), [=](benchmark::State &s) {
            per_value<external>(s, key, p, 0, [] { return new external("runstat", {}); });
        }));
    }

    for (pattern p : streams)
        for (std::uint64_t w : windows)
        {
            std::string key = "slidestat/" + name(p) + "/" + std::to_string(w);
            // a whole period of the spike, so that the timing holds one
            // rebuild however the repetitions fall (small windows see
            // many periods in their time anyway)
            bool period = p == pattern::spike && w >= 65536;
            auto *b = repeated(benchmark::RegisterBenchmark(key.c_str(), [=](benchmark::State &s) {
                per_value<external>(s, key, p, w, [w] {
                    return new external("slidestat", {(float)w});
                });
            }), period ? 0 : 0.2);
            if (period)
                b->Iterations((benchmark::IterationCount)w + 1);
        }

    // the model: every pattern up to 4096; at 65536 its fill alone takes
    // seconds, so random data only
    for (pattern p : streams)
        for (std::uint64_t w : windows)
        {
            if (w > 65536 || (w == 65536 && p != pattern::random))
                continue;
            std::string key = "walk/" + name(p) + "/" + std::to_string(w);
            repeated(benchmark::RegisterBenchmark(key.c_str(), [=](benchmark::State &s) {
                per_value<model>(s, key, p, w, [w] { return new model(w); });
            }));
        }

    for (std::uint64_t w : windows)
    {
        if (w < 4096)
            continue;
        std::string key = "walk_deque/random/" + std::to_string(w);
        repeated(benchmark::RegisterBenchmark(key.c_str(), [=](benchmark::State &s) {
            per_value<deque>(s, key, pattern::random, w, [w] { return new deque(w); });
        }), w > 65536 ? 1.0 : 0.2);
    }

    for (pattern p : {pattern::random, pattern::spike})
        benchmark::RegisterBenchmark(("tail/slidestat/" + name(p) + "/1048576").c_str(),
                                     tail, "slidestat", p, 1u << 20)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);

    for (pattern p : {pattern::random, pattern::increasing, pattern::decreasing,
                      pattern::constant, pattern::spike})
        benchmark::RegisterBenchmark(("heap/slidestat/" + name(p) + "/4194304").c_str(),
                                     heap, p, 1u << 22)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    // one past a power of two: the queues' rings round their capacity up
    // to the next one, which is the most a held value can cost
    benchmark::RegisterBenchmark("heap/slidestat/constant/4194305", heap,
                                 pattern::constant, (1u << 22) + 1)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv)
{
    host::set_recording(false);
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
