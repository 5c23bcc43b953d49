// The window structure on its own: a list driven as slidestat drives it,
// checked after every step against a walk over the same values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <random>

#include "window.hpp"

namespace {

struct list
{
    node *head = nullptr;
    node *tail = nullptr;
    window_fold fold;
    std::deque<t_float> values;

    list() { window_reset(&fold); }
    ~list()
    {
        while (head)
            pop();
    }

    void push(t_float v)
    {
        node *n = new node;
        n->val = v;
        n->next = nullptr;
        n->prev = tail;
        if (head)
            tail->next = n;
        else
            head = n;
        tail = n;
        window_pushed(&fold, n, head);
        values.push_back(v);
    }

    void pop()
    {
        node *oldest = head;
        head = oldest->next;
        if (head)
            head->prev = nullptr;
        else
            tail = nullptr;
        window_popped(&fold, head, tail);
        delete oldest;
        values.pop_front();
    }

    // All but the newest `keep` (at least one) go at once, and the fold is
    // made again from those, each of which it must pass once.
    void keep_newest(std::size_t keep)
    {
        std::size_t passed = 0;
        node *first = window_rebuild(&fold, tail, (uint32_t)keep, [&](node *) { passed++; });
        EXPECT_EQ(passed, keep);
        while (head != first)
        {
            node *oldest = head;
            head = oldest->next;
            delete oldest;
            values.pop_front();
        }
        head->prev = nullptr;
    }
};

bool same_bits(t_float a, t_float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What a walk from the oldest value finds, NaN skipped: of equal values
// the oldest.
::testing::AssertionResult matches_walk(const list &l)
{
    t_float lowest = std::numeric_limits<t_float>::infinity(), highest = -lowest;
    for (t_float v : l.values)
    {
        if (v < lowest)
            lowest = v;
        if (v > highest)
            highest = v;
    }
    extent e = window_extent(&l.fold, l.head);
    if (same_bits(e.min, lowest) && same_bits(e.max, highest))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "fold " << e.min << " " << e.max << ", walk "
                                         << lowest << " " << highest << " over "
                                         << l.values.size() << " values";
}

// Ties, both zeros, NaNs and infinities among a few values, so equal
// extremes are common and the oldest of them must win.
t_float awkward(std::mt19937 &random)
{
    static const t_float pool[] = {0.f, -0.f, 1.f, -1.f, 2.f, 2.f, 3.f,
                                 std::numeric_limits<t_float>::quiet_NaN(),
                                 std::numeric_limits<t_float>::infinity(),
                                 -std::numeric_limits<t_float>::infinity()};
    return pool[random() % (sizeof pool / sizeof pool[0])];
}

// Long monotonic runs, where the extremes sit at one end of the window.
t_float ramp(std::mt19937 &random, int i)
{
    return (random() % 3 == 0) ? (t_float)-i : (t_float)i;
}

TEST(Window, MatchesAWalkAfterEveryStep)
{
    std::mt19937 random(7);
    for (int round = 0; round < 200; round++)
    {
        list l;
        std::size_t capacity = 1 + random() % (round < 100 ? 8 : 300);
        int steps = 4000;
        for (int i = 0; i < steps; i++)
        {
            std::uint32_t roll = (std::uint32_t)(random() % 100);
            if (roll < 3 && !l.values.empty())
            {
                // a trim or an emptying: many values leave in a row, or
                // all at once with the fold made again from those kept
                std::size_t keep = random() % 2 ? 0 : random() % l.values.size();
                if (keep && random() % 2)
                {
                    l.keep_newest(keep);
                    ASSERT_TRUE(matches_walk(l)) << "round " << round << " step " << i;
                    continue;
                }
                while (l.values.size() > keep)
                {
                    l.pop();
                    if (l.head)
                    {
                        ASSERT_TRUE(matches_walk(l)) << "round " << round << " step " << i;
                    }
                }
                continue;
            }
            if (roll < 6)
                capacity = 1 + random() % 300;
            l.push(round % 2 ? awkward(random) : ramp(random, i));
            while (l.values.size() > capacity)
                l.pop();
            ASSERT_TRUE(matches_walk(l)) << "round " << round << " step " << i;
        }
    }
}

// A window that keeps its size slides through many flips; at the
// boundary sizes of the refold (1, 2, 3 held) the counts are tightest.
TEST(Window, SlidesAtEverySmallSize)
{
    for (std::size_t capacity = 1; capacity <= 40; capacity++)
    {
        list l;
        for (int i = 0; i < 500; i++)
        {
            t_float v = (t_float)((i * 7919) % 23) - 11;
            l.push(i % 5 == 0 ? -(t_float)i : v);
            if (l.values.size() > capacity)
                l.pop();
            ASSERT_TRUE(matches_walk(l)) << "capacity " << capacity << " at " << i;
        }
    }
}

}  // namespace
