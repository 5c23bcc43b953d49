// What giving memory back costs a patch, through the host's scheduler.
//
//   release/many/K/W/A/H   K boxes of [slidestat W], each full, sent A
//                          ("bang" or "size_16") in one message that fans
//                          out to all of them: that message, then every
//                          tick after it until the clock stops (the
//                          slowest, the median, how many); beside them the
//                          median float message of [slidestat 16] in the
//                          same run
//   release/back/W/H       a full window of W banged, and ticks until its
//                          memory has gone back: resident memory before the
//                          fill, full and after, the ticks, and a malloc of
//                          16384 bytes after
//   release/delete/K/W/H   K full boxes of W deleted in one edit: the
//                          deletion, and the ticks after
//   release/first_fill/W   every float message of a first fill to W in a
//                          fresh process (the slowest, and how many blocks
//                          the one that allocates most asks for), beside the
//                          slowest first touch of a page of as much fresh
//                          memory, mapped from the system
//
// H is the heap: "ordered" as the fills leave it, or "scattered", its free
// blocks of a node's size in random order before the fills (as a long-
// running Pd has it).  Times are of the time-stamp counter, converted.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "box.hpp"
#include "inputs.hpp"
#include "timing.hpp"

namespace {

using bench::pattern;
using bench::stream;
using bench::scatter_heap;
using bench::tick_rate;
using bench::ticks;

double median(std::vector<std::uint64_t> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + (long)(v.size() / 2), v.end());
    return (double)v[v.size() / 2];
}

// Every tick until no clock is set: their costs.
std::vector<std::uint64_t> ticks_until_done()
{
    std::vector<std::uint64_t> cost;
    while (host::clocks_set() && cost.size() < 10000000)
    {
        std::uint64_t t0 = ticks();
        host::tick();
        cost.push_back(ticks() - t0);
    }
    return cost;
}

void report_ticks(benchmark::State &state, const std::vector<std::uint64_t> &cost, double ns)
{
    state.counters["ticks"] = (double)cost.size();
    state.counters["slowest_tick_ns"] =
        cost.empty() ? 0 : (double)*std::max_element(cost.begin(), cost.end()) * ns;
    state.counters["median_tick_ns"] = median(cost) * ns;
}

// The median float message of [slidestat 16], the unit of the fan-out's
// target, in ticks of the counter.
double reference_float()
{
    bench::external box("slidestat", {16});
    stream in(pattern::random, 16);
    // the queue's first use, once in a process, is not the fan-out's:
    // a window that hands a block over, and the ticks that give it back
    for (int i = 0; i < 17; i++)
        host::send_float(box.object, in.next());
    host::send_bang(box.object);
    ticks_until_done();
    std::vector<std::uint64_t> cost;
    for (int i = 0; i < (1 << 16); i++)
    {
        pd_value f = in.next();
        std::uint64_t t0 = ticks();
        host::send_float(box.object, f);
        cost.push_back(ticks() - t0);
    }
    return median(cost);
}

std::vector<void *> full_boxes(int count, std::uint64_t window, bool scattered)
{
    if (scattered)
        scatter_heap((std::uint64_t)count * window);
    std::vector<void *> boxes;
    stream in(pattern::random, window);
    for (int k = 0; k < count; k++)
    {
        boxes.push_back(host::create("slidestat", {(pd_value)window}));
        for (std::uint64_t i = 0; i < window; i++)
            host::send_float(boxes.back(), in.next());
    }
    return boxes;
}

// An interrupt or a preemption lands on a different tick in each round,
// a cost of the release's own on the same one: each tick's cost is the
// least of its rounds, and the slowest tick the largest of those.
const int rounds = 3;

void many(benchmark::State &state, int count, std::uint64_t window, bool trim, bool scattered)
{
    bench::release_held_window();
    tick_rate rate;
    for (auto _ : state)
    {
        double unit = reference_float();
        std::uint64_t fan_out = UINT64_MAX;
        std::vector<std::uint64_t> cost;
        for (int r = 0; r < rounds; r++)
        {
            std::vector<void *> boxes = full_boxes(count, window, scattered);
            ticks_until_done();
            // each box's dispatch warm, as a patch sending it again finds it:
            // a capacity that changes nothing, through the same inlet
            for (void *box : boxes)
                host::send_message(box, "size", {(pd_value)window});
            std::uint64_t t0 = ticks();
            for (void *box : boxes)
            {
                if (trim)
                    host::send_message(box, "size", {16});
                else
                    host::send_bang(box);
            }
            fan_out = std::min(fan_out, ticks() - t0);
            std::vector<std::uint64_t> these = ticks_until_done();
            if (r == 0)
                cost = these;
            for (std::size_t i = 0; i < cost.size() && i < these.size(); i++)
                cost[i] = std::min(cost[i], these[i]);
            for (void *box : boxes)
                host::destroy(box);
            ticks_until_done();
        }
        double ns = rate.ns_per_tick();
        state.counters["fan_out_ns"] = (double)fan_out * ns;
        state.counters["float_16_ns"] = unit * ns;
        state.counters["fan_out_per_box_floats"] = (double)fan_out / unit / count;
        report_ticks(state, cost, ns);
    }
}

void back(benchmark::State &state, std::uint64_t window, bool scattered)
{
    bench::release_held_window();
    tick_rate rate;
    for (auto _ : state)
    {
        if (scattered)
            scatter_heap(window);
        // the class loaded, and the host's records of a box made, first
        bench::external("slidestat", {1}).send(1);
        ticks_until_done();
        double before = bench::resident_bytes();
        std::vector<void *> boxes = full_boxes(1, window, false);
        double full = bench::resident_bytes();
        host::send_bang(boxes[0]);
        std::vector<std::uint64_t> cost = ticks_until_done();
        double after = bench::resident_bytes();
        std::uint64_t alloc = bench::malloc_ticks(16384);
        double ns = rate.ns_per_tick();
        state.counters["resident_before_mib"] = before / (1 << 20);
        state.counters["resident_full_mib"] = full / (1 << 20);
        state.counters["resident_after_mib"] = after / (1 << 20);
        state.counters["resident_after_over_before"] = after / before;
        state.counters["malloc_16384_ns"] = (double)alloc * ns;
        report_ticks(state, cost, ns);
        host::destroy(boxes[0]);
        ticks_until_done();
    }
}

void deletion(benchmark::State &state, int count, std::uint64_t window, bool scattered)
{
    bench::release_held_window();
    tick_rate rate;
    for (auto _ : state)
    {
        std::vector<void *> boxes = full_boxes(count, window, scattered);
        ticks_until_done();
        std::uint64_t t0 = ticks();
        for (void *box : boxes)
            host::destroy(box);
        std::uint64_t cost = ticks() - t0;
        std::vector<std::uint64_t> after = ticks_until_done();
        double ns = rate.ns_per_tick();
        state.counters["delete_ns"] = (double)cost * ns;
        report_ticks(state, after, ns);
    }
}

void first_fill(benchmark::State &state, std::uint64_t window)
{
    bench::release_held_window();
    tick_rate rate;
    for (auto _ : state)
    {
        bench::external box("slidestat", {(pd_value)window});
        stream in(pattern::random, window);
        std::uint64_t slowest = 0, at = 0, most_blocks = 0;
        std::vector<std::uint64_t> all;
        all.reserve(window);
        for (std::uint64_t i = 0; i < window; i++)
        {
            pd_value f = in.next();
            std::uint64_t blocks = host::allocations();
            std::uint64_t t0 = ticks();
            host::send_float(box.object, f);
            std::uint64_t cost = ticks() - t0;
            most_blocks = std::max(most_blocks, host::allocations() - blocks);
            all.push_back(cost);
            if (cost > slowest)
            {
                slowest = cost;
                at = i + 1;
            }
        }
        // as much fresh memory, mapped and touched a page at a time
        double bytes = bench::resident_bytes();
        std::size_t size = (std::size_t)window * 48;
        char *fresh = (char *)mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::uint64_t worst_fault = 0, over_tick_share = 0, faults = 0;
        for (std::size_t offset = 0; offset < size; offset += 4096, faults++)
        {
            std::uint64_t t0 = ticks();
            fresh[offset] = 1;
            std::uint64_t cost = ticks() - t0;
            worst_fault = std::max(worst_fault, cost);
            over_tick_share += (double)cost * rate.ns_per_tick() > 72600;
        }
        munmap(fresh, size);
        (void)bytes;
        double ns = rate.ns_per_tick();
        std::sort(all.begin(), all.end());
        state.counters["slowest_float_ns"] = (double)slowest * ns;
        state.counters["float_p999_ns"] = (double)all[all.size() * 999 / 1000] * ns;
        state.counters["median_float_ns"] = (double)all[all.size() / 2] * ns;
        state.counters["most_blocks_in_a_message"] = (double)most_blocks;
        state.counters["slowest_page_fault_ns"] = (double)worst_fault * ns;
        state.counters["faults_over_5pct_tick_per_1000"] = 1000.0 * (double)over_tick_share / (double)faults;
        state.SetLabel("slowest at value " + std::to_string(at));
    }
}

benchmark::internal::Benchmark *once(benchmark::internal::Benchmark *b)
{
    return b->Iterations(1)->Unit(benchmark::kMillisecond);
}

std::string heap(bool scattered) { return scattered ? "scattered" : "ordered"; }

}  // namespace

void bench::register_release()
{
    struct fleet
    {
        int count;
        std::uint64_t window;
    };
    for (fleet f : {fleet{1, 1u << 20}, fleet{8, 1u << 20}, fleet{64, 1u << 20}, fleet{1024, 1024}})
        for (bool trim : {false, true})
            for (bool scattered : {false, true})
                once(benchmark::RegisterBenchmark(
                    ("release/many/" + std::to_string(f.count) + "/" + std::to_string(f.window) +
                     (trim ? "/size_16/" : "/bang/") + heap(scattered))
                        .c_str(),
                    many, f.count, f.window, trim, scattered));
    for (bool scattered : {false, true})
    {
        once(benchmark::RegisterBenchmark(("release/back/16777216/" + heap(scattered)).c_str(),
                                          back, 1u << 24, scattered));
        once(benchmark::RegisterBenchmark(("release/delete/1/16777216/" + heap(scattered)).c_str(),
                                          deletion, 1, 1u << 24, scattered));
        once(benchmark::RegisterBenchmark(("release/delete/64/1048576/" + heap(scattered)).c_str(),
                                          deletion, 64, 1u << 20, scattered));
    }
    once(benchmark::RegisterBenchmark("release/first_fill/16777216", first_fill, 1u << 24));
}
