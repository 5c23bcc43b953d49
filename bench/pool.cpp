// Where a window's memory comes from and when it goes back, through the
// host's scheduler: the figures of the instance's pool of free blocks.
//
//   pool/refill/W/C/T/R   a window of W filled, then reset C times by R
//                         ("bang", "size_16": size 16 and back, "delete":
//                         the box deleted and made again) and refilled, T
//                         ticks between each reset and its refill: resident
//                         growth and minor page faults of the refills beside
//                         the first fill's, the first refill's time beside
//                         the first fill's, and the float messages of the
//                         other refills over 72.6 us (5% of a tick), per 20
//                         refills
//   pool/churn/K/W        K full boxes of W, one banged and refilled a tick,
//                         8192 ticks: resident at the start, the most and
//                         at the end
//   pool/drain/K/W/A      K full boxes of W sent A ("bang", "size_16",
//                         "delete") in one message, then every tick until
//                         the memory is back (the pool's delay ticked at
//                         real time): the slowest tick and its p99.9, and
//                         the message itself
//   pool/idle/W           a full window of W banged, then 3 s of ticks at
//                         real time: resident before the fill, full and
//                         after, and a malloc of 16384 bytes after
//   pool/first_fill/W     every float message of a first fill to W: the
//                         slowest against the median float message of
//                         [slidestat 16], and how many made a call to the
//                         system
//
// Times are of the time-stamp counter, converted.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "box.hpp"
#include "inputs.hpp"
#include "timing.hpp"

namespace {

using bench::pattern;
using bench::stream;
using bench::tick_rate;
using bench::ticks;

long minor_faults()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// One tick of the scheduler at the pace of a real one (64 samples at
// 44.1 kHz): the pool's thread works in real time.
void real_tick()
{
    host::tick();
    std::this_thread::sleep_for(std::chrono::microseconds(1451));
}

// Ticks at real time until the pool's clock stops and its thread is done
// (resident memory no longer falls), at most `seconds`.
void settle(double seconds)
{
    for (int t = 0; t < (int)(seconds * 689); t++)
        real_tick();
}

const double tick_share_ns = 72600;

std::vector<void *> full_boxes(int count, std::uint64_t window, stream &in)
{
    std::vector<void *> boxes;
    for (int k = 0; k < count; k++)
    {
        boxes.push_back(host::create("slidestat", {(pd_value)window}));
        for (std::uint64_t i = 0; i < window; i++)
            host::send_float(boxes.back(), in.next());
    }
    return boxes;
}

void refill(benchmark::State &state, std::uint64_t window, int cycles, int between,
            const std::string &reset)
{
    bench::release_held_window();
    tick_rate rate;
    for (auto _ : state)
    {
        stream in(pattern::random, window);
        double before = bench::resident_bytes();
        long faults0 = minor_faults();
        void *box = host::create("slidestat", {(pd_value)window});
        std::uint64_t t0 = ticks();
        for (std::uint64_t i = 0; i < window; i++)
            host::send_float(box, in.next());
        std::uint64_t first = ticks() - t0;
        double filled = bench::resident_bytes();
        long fill_faults = minor_faults() - faults0;
        double most = filled;
        long faults1 = minor_faults();
        std::uint64_t first_refill = 0, slow_floats = 0;
        double ns = rate.ns_per_tick();
        for (int c = 0; c < cycles; c++)
        {
            if (reset == "bang")
                host::send_bang(box);
            else if (reset == "size_16")
            {
                host::send_message(box, "size", {16});
                host::send_message(box, "size", {(pd_value)window});
            }
            else
            {
                host::destroy(box);
                box = host::create("slidestat", {(pd_value)window});
            }
            host::tick(between);
            // the first refill timed whole, as the first fill; the others
            // a message at a time
            std::uint64_t r0 = ticks();
            for (std::uint64_t i = 0; i < window && c == 0; i++)
                host::send_float(box, in.next());
            first_refill = c == 0 ? ticks() - r0 : first_refill;
            for (std::uint64_t i = 0; i < window && c > 0; i++)
            {
                std::uint64_t f0 = ticks();
                host::send_float(box, in.next());
                slow_floats += (double)(ticks() - f0) * ns > tick_share_ns;
            }
            most = std::max(most, bench::resident_bytes());
        }
        long refill_faults = minor_faults() - faults1;
        state.counters["fill_growth_mib"] = (filled - before) / (1 << 20);
        state.counters["most_growth_mib"] = (most - before) / (1 << 20);
        state.counters["growth_over_fill"] = (most - before) / (filled - before);
        state.counters["refill_faults_over_fill"] = (double)refill_faults / (double)fill_faults;
        state.counters["first_refill_over_fill"] = (double)first_refill / (double)first;
        state.counters["floats_over_5pct_tick_per_20"] = 20.0 * (double)slow_floats / (cycles - 1);
        host::destroy(box);
        bench::drain_release();
    }
}

void churn(benchmark::State &state, int count, std::uint64_t window)
{
    bench::release_held_window();
    for (auto _ : state)
    {
        stream in(pattern::random, window);
        std::vector<void *> boxes = full_boxes(count, window, in);
        double start = bench::resident_bytes(), most = start;
        for (int t = 0; t < 8192; t++)
        {
            void *box = boxes[(std::size_t)t % boxes.size()];
            host::send_bang(box);
            for (std::uint64_t i = 0; i < window; i++)
                host::send_float(box, in.next());
            host::tick();
            most = std::max(most, bench::resident_bytes());
        }
        state.counters["start_mib"] = start / (1 << 20);
        state.counters["most_mib"] = most / (1 << 20);
        state.counters["end_mib"] = bench::resident_bytes() / (1 << 20);
        state.counters["most_over_start"] = most / start;
        for (void *box : boxes)
            host::destroy(box);
        bench::drain_release();
    }
}

void drain(benchmark::State &state, int count, std::uint64_t window, const std::string &what)
{
    bench::release_held_window();
    tick_rate rate;
    for (auto _ : state)
    {
        stream in(pattern::random, window);
        std::vector<void *> boxes = full_boxes(count, window, in);
        const std::uint64_t calls = host::system_calls();
        std::uint64_t t0 = ticks();
        for (void *box : boxes)
        {
            if (what == "bang")
                host::send_bang(box);
            else if (what == "size_16")
                host::send_message(box, "size", {16});
            else
                host::destroy(box);
        }
        std::uint64_t message = ticks() - t0;
        std::vector<std::uint64_t> cost;
        double resident = bench::resident_bytes();
        // every tick until the clock stops and the memory is back, the
        // pool's delay at real time
        for (int idle = 0; cost.size() < 20000 && idle < 200;)
        {
            std::uint64_t c0 = ticks();
            host::tick();
            cost.push_back(ticks() - c0);
            std::this_thread::sleep_for(std::chrono::microseconds(1451));
            double now = bench::resident_bytes();
            idle = host::clocks_set() || now < resident ? 0 : idle + 1;
            resident = now;
        }
        double ns = rate.ns_per_tick();
        std::sort(cost.begin(), cost.end());
        state.counters["message_ns"] = (double)message * ns;
        state.counters["ticks"] = (double)cost.size();
        state.counters["slowest_tick_ns"] = (double)cost.back() * ns;
        state.counters["tick_p999_ns"] = (double)cost[cost.size() * 999 / 1000] * ns;
        state.counters["median_tick_ns"] = (double)cost[cost.size() / 2] * ns;
        state.counters["system_calls_on_scheduler"] = (double)(host::system_calls() - calls);
        if (what != "delete")
            for (void *box : boxes)
                host::destroy(box);
        bench::drain_release();
    }
}

void idle(benchmark::State &state, std::uint64_t window)
{
    bench::release_held_window();
    tick_rate rate;
    for (auto _ : state)
    {
        bench::external("slidestat", {1}).send(1);
        settle(1.5);
        double before = bench::resident_bytes();
        stream in(pattern::random, window);
        void *box = host::create("slidestat", {(pd_value)window});
        for (std::uint64_t i = 0; i < window; i++)
            host::send_float(box, in.next());
        double full = bench::resident_bytes();
        host::send_bang(box);
        settle(3);
        double after = bench::resident_bytes();
        std::uint64_t alloc = bench::malloc_ticks(16384);
        state.counters["before_mib"] = before / (1 << 20);
        state.counters["full_mib"] = full / (1 << 20);
        state.counters["after_3s_mib"] = after / (1 << 20);
        state.counters["malloc_16384_ns"] = (double)alloc * rate.ns_per_tick();
        host::destroy(box);
        bench::drain_release();
    }
}

void first_fill(benchmark::State &state, std::uint64_t window)
{
    bench::release_held_window();
    tick_rate rate;
    for (auto _ : state)
    {
        std::vector<std::uint64_t> small;
        {
            bench::external box("slidestat", {16});
            stream in(pattern::random, 16);
            for (int i = 0; i < (1 << 16); i++)
            {
                pd_value f = in.next();
                std::uint64_t t0 = ticks();
                host::send_float(box.object, f);
                small.push_back(ticks() - t0);
            }
        }
        std::sort(small.begin(), small.end());
        bench::external box("slidestat", {(pd_value)window});
        stream in(pattern::random, window);
        std::uint64_t slowest = 0, calling = 0;
        for (std::uint64_t i = 0; i < window; i++)
        {
            pd_value f = in.next();
            std::uint64_t calls = host::system_calls();
            std::uint64_t t0 = ticks();
            host::send_float(box.object, f);
            slowest = std::max(slowest, ticks() - t0);
            calling += host::system_calls() != calls;
        }
        // the floor: as much fresh memory, mapped and touched a page at a
        // time, in the same process right after
        const std::size_t page = (std::size_t)sysconf(_SC_PAGESIZE);
        const std::size_t size = (std::size_t)window * 48;
        char *fresh = (char *)mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::uint64_t worst_touch = 0;
        if (fresh != MAP_FAILED)
        {
            for (std::size_t offset = 0; offset < size; offset += page)
            {
                std::uint64_t t0 = ticks();
                fresh[offset] = 1;
                worst_touch = std::max(worst_touch, ticks() - t0);
            }
            munmap(fresh, size);
        }
        double median16 = (double)small[small.size() / 2];
        state.counters["slowest_first_touch_ns"] = (double)worst_touch * rate.ns_per_tick();
        state.counters["slowest_over_slowest_touch"] =
            worst_touch ? (double)slowest / (double)worst_touch : 0;
        state.counters["slowest_float_ns"] = (double)slowest * rate.ns_per_tick();
        state.counters["median_float_16_ns"] = median16 * rate.ns_per_tick();
        state.counters["slowest_over_median_16"] = (double)slowest / median16;
        state.counters["floats_calling_the_system"] = (double)calling;
    }
}

benchmark::internal::Benchmark *once(benchmark::internal::Benchmark *b)
{
    return b->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

void bench::register_pool()
{
    struct cycles
    {
        std::uint64_t window;
        int count;
    };
    for (cycles c : {cycles{1u << 16, 60}, cycles{1u << 20, 20}, cycles{1u << 22, 5}})
        for (int between : {0, 1, 100})
            once(benchmark::RegisterBenchmark(("pool/refill/" + std::to_string(c.window) + "/" +
                                               std::to_string(c.count) + "/" +
                                               std::to_string(between) + "/bang")
                                                  .c_str(),
                                              refill, c.window, c.count, between, "bang"));
    for (const char *reset : {"size_16", "delete"})
        once(benchmark::RegisterBenchmark(
            ("pool/refill/1048576/20/0/" + std::string(reset)).c_str(), refill, 1u << 20, 20, 0,
            std::string(reset)));
    once(benchmark::RegisterBenchmark("pool/churn/64/65536", churn, 64, 1u << 16));
    once(benchmark::RegisterBenchmark("pool/churn/16/16384", churn, 16, 1u << 14));
    once(benchmark::RegisterBenchmark("pool/drain/64/262144/bang", drain, 64, 1u << 18, "bang"));
    once(benchmark::RegisterBenchmark("pool/drain/64/262144/size_16", drain, 64, 1u << 18,
                                      "size_16"));
    once(benchmark::RegisterBenchmark("pool/drain/1024/1024/bang", drain, 1024, 1024, "bang"));
    once(benchmark::RegisterBenchmark("pool/drain/1/16777216/bang", drain, 1, 1u << 24, "bang"));
    once(benchmark::RegisterBenchmark("pool/drain/64/1048576/delete", drain, 64, 1u << 20,
                                      "delete"));
    once(benchmark::RegisterBenchmark("pool/idle/4194304", idle, 1u << 22));
    once(benchmark::RegisterBenchmark("pool/first_fill/1048576", first_fill, 1u << 20));
}
