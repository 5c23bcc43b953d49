// The blocks of a window on their own: a pool driven as slidestat drives
// it (values in at the newest end, out at the oldest, a full window handing
// its oldest node on), checked against what each block must hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "pool.hpp"

namespace {

struct node
{
    pool_block *home;
    double val;
};

std::vector<pool_block *> chained(const pool_chain &c)
{
    std::vector<pool_block *> v;
    for (pool_block *b = c.first; b; b = b->next)
    {
        v.push_back(b);
        if (b == c.last)
            break;
    }
    return v;
}

std::vector<uint32_t> sizes(const node_pool &p)
{
    std::vector<uint32_t> v;
    for (pool_block *b = p.first; b; b = b->next)
        v.push_back(b->nodes);
    return v;
}

// Blocks come from a pool of their own, without a thread, and go back to it
struct source
{
    free_pool pool;
    source() { free_pool_init(&pool, sizeof(node), false); }
    ~source() { free_pool_close(&pool); }
};
source &blocks()
{
    static source s;
    return s;
}

void free_chain(pool_chain *c)
{
    free_pool_put_chain(&blocks().pool, *c, 0);
    *c = pool_chain{nullptr, nullptr};
}

// A window of `capacity` values over a pool, oldest first.
struct window
{
    node_pool pool;
    uint32_t capacity;
    std::deque<node *> held;
    pool_chain out = {nullptr, nullptr};

    explicit window(uint32_t c) : capacity(c) { pool_reset(&pool); }
    ~window()
    {
        pool_hand_over(&pool, &out);
        free_chain(&out);
    }
    uint32_t room() const { return capacity - (uint32_t)held.size(); }

    void push(double v)
    {
        node *n;
        if (held.size() == capacity)
        {
            n = held.front();  // handed on: its block keeps it
            held.pop_front();
        }
        else
        {
            n = pool_take<node>(&pool, (uint32_t)held.size(), room(),
                                [](uint32_t nodes) { return free_pool_take(&blocks().pool, nodes); });
            ASSERT_NE(n, nullptr);
        }
        n->val = v;
        held.push_back(n);
    }
    void pop()
    {
        pool_drop(&pool, held.front(), &out);
        held.pop_front();
    }
    // every block's live count is the number of held values in it
    ::testing::AssertionResult sound() const
    {
        std::size_t live = 0, blocks = 0;
        for (pool_block *b = pool.first; b; b = b->next, blocks++)
        {
            uint32_t in = 0;
            for (node *n : held)
                in += n->home == b;
            if (in != b->live)
                return ::testing::AssertionFailure() << "a block of " << b->nodes << " counts "
                                                     << b->live << " values, holds " << in;
            if (!in && b != pool.current)
                return ::testing::AssertionFailure() << "a free block stays";
            live += in;
        }
        if (live != held.size())
            return ::testing::AssertionFailure() << "values outside the blocks";
        return ::testing::AssertionSuccess();
    }
};

TEST(Blocks, GrowFromEightToTheLargestWithinTheCapacity)
{
    struct growth
    {
        uint32_t capacity;
        uint32_t values;
        std::vector<uint32_t> blocks;
    };
    for (const growth &g : {growth{1, 1, {1}}, growth{5, 5, {5}}, growth{16, 16, {8, 8}}, growth{20, 20, {8, 8, 4}},
                            growth{1000, 1000, {8, 8, 16, 32, 64, 128, 256, 488}},
                            growth{40000, 20000, {8, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 8192}}})
    {
        window w(g.capacity);
        for (uint32_t i = 0; i < g.values; i++)
            w.push(i);
        EXPECT_EQ(sizes(w.pool), g.blocks) << g.capacity;
        EXPECT_TRUE(w.sound());
    }
}

// Values leave oldest first: a block goes once its last value has left,
// the block being filled starts over instead, and a full window sliding
// keeps every block.
TEST(Blocks, FreeBlocksLeaveInTheOrderTheyFilled)
{
    window w(100);
    for (int i = 0; i < 100; i++)
        w.push(i);
    ASSERT_EQ(sizes(w.pool), (std::vector<uint32_t>{8, 8, 16, 32, 36}));
    for (int i = 0; i < 250; i++)
        w.push(i);  // slides: every node handed on
    EXPECT_EQ(sizes(w.pool), (std::vector<uint32_t>{8, 8, 16, 32, 36}));
    EXPECT_TRUE(w.sound());
    std::vector<uint32_t> gone;
    while (!w.held.empty())
    {
        w.pop();
        ASSERT_TRUE(w.sound()) << w.held.size() << " held";
    }
    for (pool_block *b : chained(w.out))
        gone.push_back(b->nodes);
    // 250 slides moved the oldest 50 values into the first blocks again:
    // those values left after the rest
    EXPECT_EQ(w.pool.current->live, 0u);
    EXPECT_EQ(w.pool.used, 0u);
    EXPECT_EQ(gone.size(), 4u);
    free_chain(&w.out);
}

// A window emptied a value at a time (a trim) keeps the block it was
// filling only while it could fill it again.
TEST(Blocks, AnEmptiedWindowKeepsOnlyTheCurrentBlockAndOnlyIfItCanBeFilledAgain)
{
    window w(1000);
    for (int i = 0; i < 1000; i++)
        w.push(i);
    pool_block *current = w.pool.current;
    while (!w.held.empty())
        w.pop();
    EXPECT_EQ(chained(w.out).size(), 7u);
    EXPECT_EQ(sizes(w.pool), std::vector<uint32_t>{488});
    pool_keep(&w.pool, 1000, &w.out);  // it fits
    EXPECT_EQ(w.pool.current, current);
    pool_keep(&w.pool, 487, &w.out);   // it no longer does
    EXPECT_EQ(w.pool.current, nullptr);
    EXPECT_EQ(chained(w.out).size(), 8u);
    // a block holding values stays, whatever the room
    w.push(1);
    pool_keep(&w.pool, 0, &w.out);
    EXPECT_EQ(sizes(w.pool), std::vector<uint32_t>{8});
    EXPECT_TRUE(w.sound());
    free_chain(&w.out);
    // a bang hands over every block, the current one too
    pool_hand_over(&w.pool, &w.out);
    EXPECT_EQ(chained(w.out).size(), 1u);
    EXPECT_EQ(w.pool.first, nullptr);
    EXPECT_EQ(w.pool.current, nullptr);
    free_chain(&w.out);
    w.held.clear();
}

// A trim keeping the newest values: the blocks none of them is in go,
// whatever the order in which sliding left the nodes.
TEST(Blocks, TrimKeepsTheBlocksOfTheValuesKept)
{
    for (int slid : {0, 3, 37, 130})
        for (uint32_t kept : {1u, 5u, 17u, 60u})
        {
            window w(130);
            for (int i = 0; i < 130 + slid; i++)
                w.push(i);
            node_pool survivors;
            pool_trim(&survivors);
            for (std::size_t i = w.held.size() - kept; i < w.held.size(); i++)
                pool_survive(&w.pool, &survivors, w.held[i]);
            pool_trimmed(&w.pool, &survivors, &w.out);
            w.held.erase(w.held.begin(), w.held.end() - kept);
            EXPECT_TRUE(w.sound()) << slid << " " << kept;
            for (pool_block *b : chained(w.out))
                EXPECT_FALSE(b->surviving);
            // and it goes on from there
            w.capacity = 200;
            for (int i = 0; i < 100; i++)
                w.push(i);
            while (w.held.size() > 3)
                w.pop();
            EXPECT_TRUE(w.sound()) << slid << " " << kept;
            free_chain(&w.out);
        }
}

}  // namespace
