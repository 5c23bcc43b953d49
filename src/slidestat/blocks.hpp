/* blocks: where a window's nodes live.  A window takes its nodes from
   blocks of many nodes that it allocates itself, not one heap block per
   value, so that a window of 2^24 values holds a few thousand blocks and
   gives them back a block at a time.

   Block sizes grow with the window: the first holds 8 nodes (fewer if the
   window can take fewer), each next one as many as the window holds (no
   more than it can still take), up to 8192.
   A small window so stays small and a full one ends in blocks of the
   largest size.  A window takes its blocks from its Pd instance's pool of
   free blocks, and hands them back there (pool.hpp).

   Each node records its block, and each block how many of its nodes hold a
   value (live).  New values take the next unused node of the block being
   filled (current); when it is used up, a new block.  A node whose value
   leaves is not used again on its own (a full window hands its oldest node
   on to the newest value, see slidestat.cpp): once the last value of a
   block leaves, the block is free.  Values leave oldest first and blocks
   fill in order, so blocks empty in the order they filled.

   A free block is handed to the caller in a chain, for the pool.  Through
   a trim or a "size" the window keeps one only when it is its current
   block and the window could fill it again (pool_keep); a bang hands over
   every one (pool_hand_over). */

#ifndef BLOCKS_HPP
#define BLOCKS_HPP

#include <cstddef>
#include <cstdint>
#include <new>

struct pool_region;

struct pool_block
{
    pool_block *next;  /* in the window's list, a chain handed over, or the pool */
    pool_block *prev;
    pool_block *older;   /* the pool's age list, while it waits there */
    pool_block *newer;
    pool_block *slab;    /* the chunk a small block was carved from */
    pool_block *spare;   /* of a chunk: its free blocks */
    pool_region *region; /* the range it was carved from (not a small one) */
    double since;        /* when it was handed over (ms, Pd's logical time) */
    std::size_t bytes;   /* its size, this header included */
    std::size_t returned;  /* pages at its end given back */
    uint32_t nodes;      /* as many as its window asked for */
    uint32_t live;       /* nodes holding a value */
    uint32_t carved;     /* of a chunk: blocks carved from it */
    uint32_t in_use;     /* of a chunk: blocks out of it */
    uint8_t size_class;
    uint8_t slab_class;  /* of a chunk: its blocks' class */
    uint8_t state;       /* see pool.hpp */
    bool surviving;      /* holds a value that a trim keeps */
};

static const uint32_t pool_first_nodes = 8;
static const uint32_t pool_largest_nodes = 8192;

/* Blocks linked by next, first to last: what a window hands over. */
struct pool_chain
{
    pool_block *first;
    pool_block *last;
};

/* The blocks of one window: every block holding a value, and the current
   one, in a list; `used` nodes of the current one have been taken. */
struct node_pool
{
    pool_block *first;
    pool_block *last;
    pool_block *current;
    uint32_t used;
};

static const std::size_t pool_header =
    (sizeof(pool_block) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
    alignof(std::max_align_t);

template <typename Node>
static inline Node *pool_nodes(pool_block *b)
{
    return (Node *)((char *)b + pool_header);
}

/* The size of a window's next block: as many nodes as it holds, no more
   than it can still take, between 8 and 8192; fewer than 8 only for a
   window that can take fewer, so that a small window keeps (and can
   refill after a bang) a block it fills whole; never none. */
static inline uint32_t pool_growth(uint32_t held, uint32_t room)
{
    uint32_t n = held < room ? held : room;
    if (n < pool_first_nodes)
        n = room < pool_first_nodes ? room : pool_first_nodes;
    if (n == 0)
        return 1;
    return n > pool_largest_nodes ? pool_largest_nodes : n;
}

static inline void pool_chain_add(pool_chain *chain, pool_block *first, pool_block *last)
{
    last->next = nullptr;
    if (chain->last)
        chain->last->next = first;
    else
        chain->first = first;
    chain->last = last;
}

static inline void pool_reset(node_pool *p)
{
    p->first = p->last = p->current = nullptr;
    p->used = 0;
}

static inline void pool_link(node_pool *p, pool_block *b)
{
    b->next = nullptr;
    b->prev = p->last;
    if (p->last)
        p->last->next = b;
    else
        p->first = b;
    p->last = b;
}

static inline void pool_unlink(node_pool *p, pool_block *b)
{
    if (b->prev)
        b->prev->next = b->next;
    else
        p->first = b->next;
    if (b->next)
        b->next->prev = b->prev;
    else
        p->last = b->prev;
}

/* A node for a new value, its block recorded in n->home: the current
   block's next one, or the first of a new block from `source` (called with
   its nodes), sized for a window of `held` values that can take `room`
   more.  Null when that block cannot be
   had, and then nothing has changed. */
template <typename Node, typename Source>
static inline Node *pool_take(node_pool *p, uint32_t held, uint32_t room, Source &&source)
{
    if (!p->current || p->used == p->current->nodes)
    {
        pool_block *b = source(pool_growth(held, room));
        if (!b)
            return nullptr;
        pool_link(p, b);
        p->current = b;
        p->used = 0;
    }
    Node *n = pool_nodes<Node>(p->current) + p->used++;
    n->home = p->current;
    p->current->live++;
    return n;
}

/* The value of n has left.  Its block, once free, goes to `out`, but for
   the current one, which starts over. */
template <typename Node>
static inline void pool_drop(node_pool *p, Node *n, pool_chain *out)
{
    pool_block *b = n->home;
    if (--b->live)
        return;
    if (b == p->current)
    {
        p->used = 0;
        return;
    }
    pool_unlink(p, b);
    pool_chain_add(out, b, b);
}

/* After a message that may have changed what the window can still take
   (`room` values): a free current block larger than that goes to `out`. */
static inline void pool_keep(node_pool *p, uint32_t room, pool_chain *out)
{
    pool_block *b = p->current;
    if (!b || b->live || b->nodes <= room)
        return;
    pool_unlink(p, b);
    pool_chain_add(out, b, b);
    p->current = nullptr;
    p->used = 0;
}

/* A trim that keeps only some values, each passed to pool_survive once
   (in any order) between pool_trim and pool_trimmed: the blocks none of
   them is in go to `out`, whatever their other nodes did.  The cost
   follows the values kept, not the blocks. */
static inline void pool_trim(node_pool *survivors)
{
    pool_reset(survivors);
}

template <typename Node>
static inline void pool_survive(node_pool *p, node_pool *survivors, Node *n)
{
    pool_block *b = n->home;
    if (!b->surviving)
    {
        b->surviving = true;
        b->live = 0;
        pool_unlink(p, b);
        pool_link(survivors, b);
    }
    b->live++;
}

static inline void pool_trimmed(node_pool *p, node_pool *survivors, pool_chain *out)
{
    pool_block *current = p->current;
    if (current && !current->surviving)
        current = nullptr;
    if (p->first)
        pool_chain_add(out, p->first, p->last);
    for (pool_block *b = survivors->first; b; b = b->next)
        b->surviving = false;
    p->first = survivors->first;
    p->last = survivors->last;
    p->current = current;
    if (!current)
        p->used = 0;
}

/* Everything, at once: the box is being deleted. */
static inline void pool_hand_over(node_pool *p, pool_chain *out)
{
    if (p->first)
        pool_chain_add(out, p->first, p->last);
    pool_reset(p);
}

#endif
