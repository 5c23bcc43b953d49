// The memory slidestat holds, on the heap and resident.
//
//   memory/held/P/W       a full window of W, after it has slid through W
//                         more values of input P: bytes per held value
//   memory/objects/P/N    N boxes of [slidestat 16], each holding 16 values
//                         of input P: bytes per box, the host's own records
//                         of the box (outlets, inlet) included
//   memory/objects/host_only/N   N boxes of bench_null: what the host's
//                         records of a box with five outlets take alone
//
// Heap is what malloc has handed out and not had back (mallinfo2, large
// mmapped blocks included), so it counts malloc's headers and rounding.
// Resident is the process's resident set: malloc is first made to give
// back what earlier benchmarks freed, so every page the objects touch is
// new.  The heap figure does not depend on what ran before; the resident
// one does, as the large blocks a benchmark frees change where malloc
// puts the next ones and what it keeps: run.sh runs each in a process of
// its own.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "box.hpp"
#include "inputs.hpp"

namespace {

using bench::external;
using bench::pattern;
using bench::stream;

struct footprint
{
    double heap;
    double resident;
};

footprint now()
{
    struct mallinfo2 m = mallinfo2();
    long pages = 0, resident = 0;
    if (FILE *f = fopen("/proc/self/statm", "r"))
    {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return {(double)(m.uordblks + m.hblkhd), (double)resident * (double)sysconf(_SC_PAGESIZE)};
}

footprint baseline()
{
    malloc_trim(0);
    return now();
}

void report(benchmark::State &state, footprint before, footprint after, double per)
{
    state.counters["heap_bytes"] = (after.heap - before.heap) / per;
    state.counters["resident_bytes"] = (after.resident - before.resident) / per;
}

void held(benchmark::State &state, pattern p, std::uint64_t window)
{
    bench::release_held_window();
    for (auto _ : state)
    {
        footprint before = baseline();
        external box("slidestat", {(pd_value)window});
        stream in(p, window);
        for (std::uint64_t i = 0; i < 2 * window; i++)
            box.send(in.next());
        report(state, before, now(), (double)window);
    }
}

void objects(benchmark::State &state, const char *cls, pattern p, std::size_t count)
{
    const int window = 16;
    bench::release_held_window();
    // the class loaded and the host's one-time records made before the
    // baseline
    external(cls, {window}).send(1);
    std::vector<void *> boxes;
    boxes.reserve(count);
    for (auto _ : state)
    {
        footprint before = baseline();
        stream in(p, window);
        for (std::size_t k = 0; k < count; k++)
        {
            void *box = host::create(cls, {window});
            if (!box)
            {
                fprintf(stderr, "cannot create box %zu of %s\n", k + 1, cls);
                exit(1);
            }
            boxes.push_back(box);
            for (int i = 0; i < window; i++)
                host::send_float(box, in.next());
        }
        report(state, before, now(), (double)count);
        for (void *box : boxes)
            host::destroy(box);
        boxes.clear();
    }
}

benchmark::internal::Benchmark *once(benchmark::internal::Benchmark *b)
{
    return b->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

void bench::register_memory()
{
    // one past a power of two: storage that grows to powers of two is then
    // at its largest for the window
    const std::uint64_t window = (1u << 22) + 1;
    for (pattern p : {pattern::constant, pattern::increasing, pattern::decreasing,
                      pattern::random, pattern::spike})
        once(benchmark::RegisterBenchmark(
            ("memory/held/" + name(p) + "/" + std::to_string(window)).c_str(), held, p, window));
    for (pattern p : {pattern::random, pattern::constant})
        once(benchmark::RegisterBenchmark(("memory/objects/" + name(p) + "/10000").c_str(),
                                          objects, "slidestat", p, 10000));
    once(benchmark::RegisterBenchmark("memory/objects/host_only/10000", objects, "bench_null",
                                      pattern::random, 10000));
}
