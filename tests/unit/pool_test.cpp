// The pool of free blocks on its own: what waits, what is taken, what goes
// back and when, with its thread and without.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "pool.hpp"
#include "window.hpp"

namespace {

// Pages of a block past its first that read as what fill() wrote: those
// not given back.  (By content, not mincore: under an emulator of another
// page size, as qemu's -p runs these, mincore counts the host's pages.)
std::size_t held_pages(const pool_block *b, std::size_t page)
{
    std::size_t n = 0;
    for (std::size_t at = page; at < b->bytes; at += page)
        n += ((const unsigned char *)b)[at + page - 1] == 0x5a ||
             ((const unsigned char *)b)[at] == 0x5a;
    return n;
}

// Every byte of its nodes, and on to the end of its last page.
void fill(pool_block *b)
{
    std::memset(pool_nodes<node>(b), 0x5a, b->bytes - pool_header);
}

struct Pool : ::testing::Test
{
    free_pool pool;
    void start(bool threaded) { free_pool_init(&pool, sizeof(node), threaded); }
    void SetUp() override { start(false); }
    void TearDown() override { free_pool_close(&pool); }

    std::vector<pool_block *> listed(unsigned c) const
    {
        std::vector<pool_block *> v;
        for (pool_block *b = pool.first[c]; b; b = b->next)
            v.push_back(b);
        return v;
    }
    // ticks at `now` until nothing is due then; how many
    int ticks_until_done(double now)
    {
        int n = 0;
        while (free_pool_tick(&pool, now) == 0 && n < 100000)
            n++;
        return n;
    }
};

// The page size is the system's, and every block it takes from the system
// lies on whole pages; small blocks share chunks.
TEST_F(Pool, BlocksLieOnTheSystemsPages)
{
    EXPECT_EQ(pool.page, (std::size_t)sysconf(_SC_PAGESIZE));
    for (uint32_t nodes : {1u, 8u, 100u, 1024u, 2048u, 5000u, 8192u})
    {
        pool_block *b = free_pool_take(&pool, nodes);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->nodes, nodes);
        EXPECT_GE(b->bytes, pool_header + nodes * sizeof(node));
        fill(b);
        if (b->slab)
        {
            EXPECT_LE(4 * b->bytes, pool.chunk) << nodes;
            EXPECT_EQ((std::uintptr_t)b->slab % pool.page, 0u);
        }
        else
        {
            EXPECT_EQ((std::uintptr_t)b % pool.page, 0u) << nodes;
            EXPECT_EQ(b->bytes % pool.page, 0u) << nodes;
        }
        free_pool_put(&pool, b, 0);
    }
}

// Address space comes in large pieces: a fill of 2^20 nodes' blocks is one
// call to the system per 64 MiB.
TEST_F(Pool, AFirstFillReservesInLargePieces)
{
    std::size_t bytes = 0;
    std::vector<pool_block *> taken;
    while (bytes < ((std::size_t)1 << 20) * sizeof(node))
    {
        taken.push_back(free_pool_take(&pool, 8192));
        ASSERT_NE(taken.back(), nullptr);
        bytes += taken.back()->bytes;
    }
    EXPECT_EQ(pool.system_calls, bytes / pool_region_bytes + 1);
    EXPECT_EQ(pool.reserved, pool.system_calls * pool_region_bytes);
    for (pool_block *b : taken)
        free_pool_put(&pool, b, 0);
}

// Taken last first: the block handed over last is the next one taken, of
// large and of small blocks alike, and a block in use is never in the pool.
TEST_F(Pool, WarmestFirstAndNeverWhatIsInUse)
{
    for (uint32_t nodes : {8u, 8192u})
    {
        std::vector<pool_block *> b;
        for (int i = 0; i < 6; i++)
            b.push_back(free_pool_take(&pool, nodes));
        std::set<pool_block *> distinct(b.begin(), b.end());
        EXPECT_EQ(distinct.size(), 6u);
        for (int i : {1, 4, 2})
            free_pool_put(&pool, b[(std::size_t)i], i);
        EXPECT_EQ(free_pool_take(&pool, nodes), b[2]) << nodes;
        EXPECT_EQ(free_pool_take(&pool, nodes), b[4]) << nodes;
        EXPECT_EQ(free_pool_take(&pool, nodes), b[1]) << nodes;
        pool_block *fresh = free_pool_take(&pool, nodes);
        EXPECT_EQ(distinct.count(fresh), 0u) << nodes;
        for (pool_block *x : b)
            free_pool_put(&pool, x, 0);
        free_pool_put(&pool, fresh, 0);
    }
    // a request takes any block of its class, whatever its nodes were
    pool_block *a = free_pool_take(&pool, 5000);
    free_pool_put(&pool, a, 0);
    EXPECT_EQ(free_pool_take(&pool, 8000), a);
    EXPECT_EQ(a->nodes, 8000u);
    free_pool_put(&pool, a, 0);
}

// A window's chain joins the pool whole, and is sorted a share a tick and
// a few blocks at every take, in the order it came, so the last sorted is
// taken first; a take that still finds none of its size carves from the
// reserved range (before it would ask the system, all of it is sorted).
TEST_F(Pool, AChainHandedOverIsSortedLater)
{
    std::vector<pool_block *> b;
    pool_chain chain = {nullptr, nullptr};
    for (int i = 0; i < 100; i++)
    {
        b.push_back(free_pool_take(&pool, 8192));
        pool_chain_add(&chain, b.back(), b.back());
    }
    pool_block *odd = free_pool_take(&pool, 4096);
    pool_chain_add(&chain, odd, odd);
    const std::size_t calls = pool.system_calls;
    free_pool_put_chain(&pool, chain, 0);
    EXPECT_TRUE(listed(13).empty());  // not sorted yet
    EXPECT_EQ(free_pool_tick(&pool, 1), 0);  // a share: more to sort
    EXPECT_EQ(listed(13).size(), (std::size_t)pool_work_per_tick);
    // every take sorts a few more, and takes the last sorted
    EXPECT_EQ(free_pool_take(&pool, 8192), b[pool_work_per_tick + pool_sorts_per_take - 1]);
    pool_block *fresh = free_pool_take(&pool, 4096);
    EXPECT_NE(fresh, odd);
    EXPECT_EQ(listed(13).size(), pool_work_per_tick - 1 + 2 * pool_sorts_per_take);
    while (free_pool_tick(&pool, 2) == 0)
        ;
    EXPECT_EQ(listed(13).size(), 99u);
    EXPECT_EQ(listed(12), std::vector<pool_block *>{odd});
    EXPECT_EQ(pool.system_calls, calls);
    free_pool_put(&pool, fresh, 3);
}

// A chunk whose small blocks are all free waits as a block of its own, and
// is taken again for blocks of any small size.
TEST_F(Pool, AFreeChunkServesAnySmallSize)
{
    pool_block *a = free_pool_take(&pool, 8);
    pool_block *b = free_pool_take(&pool, 8);
    pool_block *chunk = a->slab;
    EXPECT_EQ(b->slab, chunk);
    free_pool_put(&pool, a, 0);
    EXPECT_TRUE(listed(pool_chunk_class).empty());  // b still in it
    free_pool_put(&pool, b, 0);
    ASSERT_EQ(listed(pool_chunk_class), std::vector<pool_block *>{chunk});
    EXPECT_EQ(pool.waiting, chunk->bytes);
    pool_block *c = free_pool_take(&pool, 64);
    EXPECT_EQ(c->slab, chunk);
    EXPECT_EQ(pool.waiting, 0u);
    free_pool_put(&pool, c, 0);
}

// Nothing goes back before it has waited the delay, then the coldest first,
// each tick one step: every step but a block's last gives exactly a step's
// pages, with one call to the system, from the block's end; a block in use
// keeps everything.
TEST_F(Pool, WithoutTheThreadStepsGiveBackTheColdestAfterTheDelay)
{
    pool_block *kept = free_pool_take(&pool, 8192);
    fill(kept);
    std::vector<pool_block *> b;
    for (int i = 0; i < 3; i++)
    {
        b.push_back(free_pool_take(&pool, 8192));
        fill(b.back());
    }
    const std::size_t pages = b[0]->bytes / pool.page;  // more than a step with 4 KiB pages
    free_pool_put(&pool, b[1], 100);
    free_pool_put(&pool, b[0], 200);
    free_pool_put(&pool, b[2], 300);
    std::size_t calls = pool.system_calls;
    EXPECT_EQ(free_pool_tick(&pool, 100 + pool_delay_ms - 1), 1);  // due in 1 ms
    EXPECT_EQ(pool.system_calls, calls);
    EXPECT_EQ(held_pages(b[1], pool.page), pages - 1);
    std::vector<pool_block *> order;
    for (int tick = 0; tick < 1000; tick++)
    {
        pool_block *oldest = pool.oldest;
        if (!oldest)
            break;
        std::size_t left = held_pages(oldest, pool.page);
        double next = free_pool_tick(&pool, 300 + pool_delay_ms);
        std::size_t gone = left - held_pages(oldest, pool.page);
        EXPECT_EQ(pool.system_calls, ++calls) << tick;
        EXPECT_EQ(gone, left < pool_pages_per_step ? left : pool_pages_per_step) << tick;
        if (order.empty() || order.back() != oldest)
            order.push_back(oldest);
        EXPECT_EQ(next, 0);
    }
    EXPECT_EQ(order, (std::vector<pool_block *>{b[1], b[0], b[2]}));
    for (pool_block *x : b)
    {
        EXPECT_EQ(held_pages(x, pool.page), 0u);  // its first page keeps its place
        EXPECT_EQ(x->state, pool_given);
    }
    EXPECT_EQ(held_pages(kept, pool.page), pages - 1);
    EXPECT_EQ(pool.waiting, 0u);
    // given back, still taken whole, behind a warm one
    pool_block *warm = free_pool_take(&pool, 8192);
    free_pool_put(&pool, warm, 400);
    EXPECT_EQ(free_pool_take(&pool, 8192), warm);
    pool_block *cold = free_pool_take(&pool, 8192);
    EXPECT_EQ(cold->state, pool_in_use);
    EXPECT_EQ(pool_nodes<node>(cold)[8191].val, 0);  // its pages come back as zeros
    fill(cold);
    for (pool_block *x : {kept, warm, cold})
        free_pool_put(&pool, x, 500);
}

// A block taken back while it is being given back in steps comes back
// whole, and the steps go on with the next.
TEST_F(Pool, ABlockHalfGivenBackIsTakenWhole)
{
    pool_block *a = free_pool_take(&pool, 8192);
    pool_block *b = free_pool_take(&pool, 8192);
    free_pool_put(&pool, b, 0);
    free_pool_put(&pool, a, 0);
    fill(b);
    free_pool_tick(&pool, pool_delay_ms);  // a step of b, the older
    const std::size_t back = b->bytes / pool.page - 1;
    EXPECT_EQ(held_pages(b, pool.page), back - std::min(back, pool_pages_per_step));
    EXPECT_EQ(free_pool_take(&pool, 8192), a);
    EXPECT_EQ(free_pool_take(&pool, 8192), b);
    EXPECT_EQ(b->returned, 0u);
    EXPECT_EQ(b->state, pool_in_use);
    fill(b);
    EXPECT_EQ(pool.oldest, nullptr);
    EXPECT_LT(free_pool_tick(&pool, 2 * pool_delay_ms), 0);
    free_pool_put(&pool, a, 0);
    free_pool_put(&pool, b, 0);
}

bool mapped(const void *at)
{
    unsigned char in;
    return mincore((void *)at, (std::size_t)sysconf(_SC_PAGESIZE), &in) == 0;
}

// With the thread, the tick only hands blocks over: no call to the system
// on the caller's thread; the thread gives them back and hands them back,
// and all of a pool idle long enough goes, chunks too, and then the range
// they were carved from, unmapped by the thread.
TEST_F(Pool, TheThreadGivesBackAndTheTickMakesNoCall)
{
    free_pool_close(&pool);
    start(true);
    ASSERT_TRUE(pool.threaded);
    std::vector<pool_block *> b;
    for (int i = 0; i < 200; i++)
    {
        b.push_back(free_pool_take(&pool, i % 2 ? 8192 : 8));
        fill(b.back());
    }
    pool_block *kept = free_pool_take(&pool, 8192);  // holds the range
    for (pool_block *x : b)
        free_pool_put(&pool, x, 0);
    const std::size_t calls = pool.system_calls;
    EXPECT_EQ(free_pool_tick(&pool, 10), pool_delay_ms - 10);
    int ticks = 0;
    while (free_pool_tick(&pool, pool_delay_ms) == 0)
        ticks++;
    EXPECT_EQ(ticks, (int)(101 / pool_work_per_tick));  // 100 large, one chunk
    EXPECT_EQ(pool.system_calls, calls);
    EXPECT_EQ(pool.waiting, 0u);
    // back once the thread is through, in their classes behind any warm one
    std::size_t given = 0;
    for (int wait = 0; wait < 500 && given < 101; wait++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        free_pool_tick(&pool, pool_delay_ms);
        given = listed(13).size() + listed(pool_chunk_class).size();
    }
    EXPECT_EQ(given, 101u);
    for (pool_block *x : listed(13))
    {
        EXPECT_EQ(x->state, pool_given);
        EXPECT_EQ(held_pages(x, pool.page), 0u);
    }
    EXPECT_EQ(pool.system_calls, calls);
    // the last block of the range given back: the range goes
    pool_region *range = pool.regions;
    free_pool_put(&pool, kept, 2000);
    while (free_pool_tick(&pool, 3000) == 0)
        ;
    for (int wait = 0; wait < 500 && mapped(range); wait++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        free_pool_tick(&pool, 3000);
    }
    EXPECT_FALSE(mapped(range));
    EXPECT_EQ(pool.regions, nullptr);
    EXPECT_EQ(pool.reserved, 0u);
    EXPECT_TRUE(listed(13).empty());
    EXPECT_EQ(pool.system_calls, calls);
}

// Without the thread a range all of whose blocks are back goes in steps
// too, one call to the system a tick, and a take after it reserves anew.
TEST_F(Pool, WithoutTheThreadARangeGoesInSteps)
{
    std::vector<pool_block *> b;
    for (int i = 0; i < 40; i++)
        b.push_back(free_pool_take(&pool, 8192));
    pool_region *range = pool.regions;
    for (pool_block *x : b)
        free_pool_put(&pool, x, 0);
    std::size_t calls = pool.system_calls;
    int ticks = 0;
    while (free_pool_tick(&pool, pool_delay_ms) == 0 && ticks < 100000)
    {
        ticks++;
        EXPECT_LE(pool.system_calls - calls, 1u) << ticks;
        calls = pool.system_calls;
    }
    EXPECT_FALSE(mapped(range));
    EXPECT_EQ(pool.reserved, 0u);
    EXPECT_GE(ticks, (int)(pool_region_bytes / pool_unmap_step));
    EXPECT_NE(free_pool_take(&pool, 8192), nullptr);
    EXPECT_EQ(pool.reserved, pool_region_bytes);
}

// Closing stops the thread and unmaps every region, whatever waits.
TEST_F(Pool, ClosingGivesBackEverything)
{
    free_pool_close(&pool);
    start(true);
    std::vector<pool_region *> regions;
    std::vector<pool_block *> b;
    while (pool.reserved <= pool_region_bytes)
        b.push_back(free_pool_take(&pool, 8192));
    for (pool_block *x : b)
        free_pool_put(&pool, x, 0);
    for (pool_region *r = pool.regions; r; r = r->next)
        regions.push_back(r);
    EXPECT_EQ(regions.size(), 2u);
    free_pool_close(&pool);
    EXPECT_EQ(pool.regions, nullptr);
    EXPECT_EQ(pool.reserved, 0u);
    for (pool_region *r : regions)
        EXPECT_FALSE(mapped(r));
    start(false);
}

}  // namespace
