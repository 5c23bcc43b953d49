// What the timed benchmarks share: the time-stamp counter, read fenced,
// and its rate.
#pragma once

#include <x86intrin.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace bench {

using steady = std::chrono::steady_clock;

// The processor's time-stamp counter, fenced so that the message's work
// can neither start before it is read nor finish after.
inline std::uint64_t ticks()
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

// One malloc of `bytes` elsewhere in the process, timed: what a patch's
// other objects pay after a window's memory went back.
inline std::uint64_t malloc_ticks(std::size_t bytes)
{
    std::uint64_t t0 = ticks();
    void *volatile later = malloc(bytes);
    std::uint64_t cost = ticks() - t0;
    free(later);
    return cost;
}

// The heap's free blocks of a node's size in random order: that many
// blocks taken, then given back in a shuffled order, so that the blocks
// of the next fill come in that order from all over the heap (message_cost.cpp).
void scatter_heap(std::uint64_t blocks);

}  // namespace bench
