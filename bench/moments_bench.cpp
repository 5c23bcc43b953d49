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
//
// P is the input pattern (inputs.hpp).  Each timed iteration is one float
// message, so the time column is nanoseconds per value.  A window is filled
// before its timing starts, and the filled object is kept for the
// repetitions of the same benchmark.
//
// Single messages timed on their own, and the messages that drop many
// values, are in message_cost.cpp; memory per held value and per object
// in memory.cpp.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "box.hpp"
#include "inputs.hpp"
#include "model.hpp"

namespace {

using bench::pattern;
using bench::stream;

// ------------------------------------------------------------ subjects

using bench::external;

struct model
{
    reference::slidestat_model m;
    explicit model(std::uint64_t window) : m((pd_value)window) {}
    void fill(pd_value f) { m.float_message(f, nullptr); }
    void send(pd_value f) { m.float_message(f, nullptr); }
};

// The model again, filled without walking, for windows the walk would take
// hours to fill; each timed message still walks the whole window.
struct deque : model
{
    explicit deque(std::uint64_t window) : model(window) {}
    void fill(pd_value f) { m.take(f); }
};

// A filled subject is kept from one repetition to the next (filling the
// model to 65536 takes seconds); whatever the previous benchmark kept is
// freed first, so only one large window is held at a time.
std::function<void()> release_held;

}  // namespace

void bench::release_held_window()
{
    if (release_held)
        release_held();
    release_held = nullptr;
}

namespace {

template <typename Subject>
void per_value(benchmark::State &state, const std::string &key, pattern p,
               std::uint64_t window, std::function<Subject *()> make)
{
    static std::string held_key;
    static std::unique_ptr<Subject> held;
    static std::unique_ptr<stream> input;
    if (held_key != key)
    {
        bench::release_held_window();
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
        pd_value f = in.next();
        benchmark::DoNotOptimize(f);
    }
    state.SetItemsProcessed(state.iterations());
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
            // spike leaving however the repetitions fall (small windows
            // see many periods in their time anyway)
            bool period = p == pattern::spike && w >= 65536;
            auto *b = repeated(benchmark::RegisterBenchmark(key.c_str(), [=](benchmark::State &s) {
                per_value<external>(s, key, p, w, [w] {
                    return new external("slidestat", {(pd_value)w});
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
}

}  // namespace

int main(int argc, char **argv)
{
    host::set_recording(false);
    register_all();
    bench::register_message_cost();
    bench::register_memory();
    bench::register_release();
    bench::register_pool();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
