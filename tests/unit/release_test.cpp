// The release queue on its own: chains of blocks handed over by many
// windows, given back in steps that never exceed their pages, first come
// first gone, mapped blocks a piece at a time, until none is left.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "release.hpp"
#include "window.hpp"

namespace {

// A chain of new blocks of these sizes (in nodes), every node written.
pool_chain chain_of(const std::vector<uint32_t> &nodes)
{
    pool_chain c = {nullptr, nullptr};
    for (uint32_t n : nodes)
    {
        pool_block *b = pool_block_new<node>(n);
        EXPECT_NE(b, nullptr);
        for (uint32_t i = 0; i < n; i++)
            pool_nodes<node>(b)[i].val = 1;
        pool_chain_add(&c, b, b);
    }
    return c;
}

std::vector<pool_block *> queued(const release_queue &q)
{
    std::vector<pool_block *> v;
    for (pool_block *b = q.first; b; b = b->next)
        v.push_back(b);
    return v;
}

// What a block still costs to give back: a heap block its pages, a mapped
// one the pages it holds and its unmapping.
std::size_t cost(const pool_block *b)
{
    return b->mapped ? pool_pages_held(b) + 1 : pool_pages(b);
}

std::size_t outstanding(const release_queue &q)
{
    std::size_t n = 0;
    for (pool_block *b : queued(q))
        n += cost(b);
    return n;
}

TEST(Release, OnlyTheFirstChainStartsTheSteps)
{
    release_queue q = {nullptr, nullptr};
    EXPECT_FALSE(release_add(&q, pool_chain{nullptr, nullptr}));
    EXPECT_TRUE(release_add(&q, chain_of({8, 16})));
    EXPECT_FALSE(release_add(&q, chain_of({32})));
    EXPECT_EQ(queued(q).size(), 3u);
    EXPECT_EQ(queued(q)[2]->nodes, 32u);  // in the order they came
    EXPECT_FALSE(release_step(&q));
    EXPECT_TRUE(queued(q).empty());
    EXPECT_TRUE(release_add(&q, chain_of({8})));  // empty again: starts again
    EXPECT_FALSE(release_step(&q));
}

// Many windows' blocks, large and small: each step gives back no more
// than it may, with at most one call to the system, and as much as it may
// of the heap blocks before that call.
TEST(Release, EveryStepStaysWithinItsPages)
{
    release_queue q = {nullptr, nullptr};
    for (int window = 0; window < 40; window++)
        release_add(&q, chain_of({8, 8, 16, 1024, 2048, 8192, 8192, 300}));
    const std::size_t total = outstanding(q);
    std::size_t given = 0, steps = 0;
    for (bool more = true; more; steps++)
    {
        std::size_t before = outstanding(q);
        more = release_step(&q);
        std::size_t step = before - outstanding(q);
        ASSERT_LE(step, release_pages_per_step) << "step " << steps;
        ASSERT_GT(step, 0u);
        if (more && !q.first->mapped)
        {
            ASSERT_GT(step + cost(q.first), release_pages_per_step) << "step " << steps;
        }
        given += step;
    }
    EXPECT_EQ(given, total);
    // a mapped block's last piece goes with its unmapping, so no step is
    // short by more than one call's share
    EXPECT_LE(steps, 2 * total / release_pages_per_step + 1);
    EXPECT_EQ(q.first, nullptr);
    EXPECT_EQ(q.last, nullptr);
}

// A mapped block goes back from its end, a step's pages at a time, its
// header last with the block: what it held reads as zeros once given back.
TEST(Release, AMappedBlockGoesBackInPieces)
{
    release_queue q = {nullptr, nullptr};
    release_add(&q, chain_of({8192}));
    pool_block *b = q.first;
    ASSERT_TRUE(b->mapped);
    const std::size_t held = pool_pages_held(b);
    ASSERT_GT(held, release_pages_per_step);
    node *last = pool_nodes<node>(b) + 8191;
    for (std::size_t step = 1; step * release_pages_per_step < held; step++)
    {
        ASSERT_TRUE(release_step(&q));
        EXPECT_EQ(pool_pages_held(b), held - step * release_pages_per_step);
        EXPECT_EQ(b->nodes, 8192u);  // the header stays
    }
    EXPECT_EQ(last->val, 0);
    while (release_step(&q))
        ;
    EXPECT_EQ(q.first, nullptr);
}

}  // namespace
