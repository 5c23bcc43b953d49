// The release queue on its own: chains of blocks handed over by many
// windows, given back in steps that never exceed their pages, first come
// first gone, until none is left.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "release.hpp"
#include "window.hpp"

namespace {

// A chain of new blocks of these sizes (in nodes).
pool_chain chain_of(const std::vector<uint32_t> &nodes)
{
    pool_chain c = {nullptr, nullptr};
    for (uint32_t n : nodes)
    {
        pool_block *b = pool_block_new<node>(n);
        EXPECT_NE(b, nullptr);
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

std::size_t pages(const std::vector<pool_block *> &blocks)
{
    std::size_t n = 0;
    for (pool_block *b : blocks)
        n += pool_pages(b);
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

// Many windows' blocks, large and small: each step gives back as many
// pages as it may and never more, so the last block that would pass the
// limit waits for the next step.
TEST(Release, EveryStepStaysWithinItsPages)
{
    release_queue q = {nullptr, nullptr};
    std::vector<uint32_t> sizes;
    for (int window = 0; window < 40; window++)
        for (uint32_t n : {8u, 8u, 16u, 1024u, 2048u, 8192u, 8192u, 300u})
            sizes.push_back(n);
    for (std::size_t i = 0; i < sizes.size(); i += 8)
        release_add(&q, chain_of(std::vector<uint32_t>(sizes.begin() + (long)i, sizes.begin() + (long)i + 8)));
    const std::size_t total = pages(queued(q));
    std::size_t given = 0, steps = 0;
    for (bool more = true; more; steps++)
    {
        std::size_t before = pages(queued(q));  // (read before they are gone)
        more = release_step(&q);
        std::vector<pool_block *> after = queued(q);
        std::size_t step = before - pages(after);
        ASSERT_LE(step, release_pages_per_step) << "step " << steps;
        ASSERT_GT(step, 0u);
        // full: the next block would not have fitted
        if (more)
        {
            ASSERT_GT(step + pool_pages(after.front()), release_pages_per_step) << "step " << steps;
        }
        given += step;
    }
    EXPECT_EQ(given, total);
    EXPECT_EQ(q.first, nullptr);
    EXPECT_EQ(q.last, nullptr);
}

// The largest block of a window fits in a step, in this precision, so
// nothing waits for ever.
TEST(Release, TheLargestBlockFitsInAStep)
{
    pool_block *b = pool_block_new<node>(pool_largest_nodes);
    ASSERT_NE(b, nullptr);
    EXPECT_LE(pool_pages(b), release_pages_per_step);
    pool_block_free(b);
}

}  // namespace
