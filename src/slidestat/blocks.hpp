/* blocks: where a window's nodes live.  A window takes its nodes from
   blocks of many nodes that it allocates itself, not one heap block per
   value, so that a window of 2^24 values holds a few thousand blocks and
   gives them back a block at a time.

   Block sizes grow with the window: the first holds 8 nodes (fewer if the
   window can take fewer), each next one as many as the window holds (no
   more than it can still take), up to 8192.
   A small window so stays small and a full one ends in blocks of the
   largest size.  Blocks below 64 KiB come from the C++ heap; larger ones are
   mapped from the system on their own (mmap, VirtualAlloc) and unmapped
   when freed.  Not through malloc: glibc maps a large block itself, but
   once it has unmapped one it raises its threshold for mapping to that
   size (up to 32 MiB on 64-bit systems), after which blocks like it come
   from the heap and stay with the process when freed.  Heap blocks of at
   most 64 KiB never reach that threshold, so they leave it alone.

   Each node records its block, and each block how many of its nodes hold a
   value (live).  New values take the next unused node of the block being
   filled (current); when it is used up, a new block.  A node whose value
   leaves is not used again on its own (a full window hands its oldest node
   on to the newest value, see slidestat.cpp): once the last value of a
   block leaves, the block is free.  Values leave oldest first and blocks
   fill in order, so blocks empty in the order they filled.

   A free block is handed to the caller in a chain, to be given back (see
   release.hpp); the window keeps one only when it is its current block
   and the window could fill it again (pool_keep). */

#ifndef BLOCKS_HPP
#define BLOCKS_HPP

#include <cstddef>
#include <cstdint>
#include <new>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

/* A leak checker scans the heap for pointers, not memory mapped apart
   from it, where the links between blocks also lie: in a build for one,
   the mapped blocks are shown to it. */
#if defined(__SANITIZE_ADDRESS__)
#define POOL_SHOW_MAPPED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_SHOW_MAPPED 1
#endif
#endif
#ifdef POOL_SHOW_MAPPED
#include <sanitizer/lsan_interface.h>
#endif

struct pool_block
{
    pool_block *next;  /* in the window's list, or in a chain handed over */
    pool_block *prev;
    std::size_t bytes;   /* allocated, this header included */
    std::size_t returned;  /* of a mapped block: bytes at its end given back */
    uint32_t nodes;
    uint32_t live;       /* nodes holding a value */
    bool mapped;         /* from the system, not the heap */
    bool surviving;      /* holds a value that a trim keeps */
};

static const uint32_t pool_first_nodes = 8;
static const uint32_t pool_largest_nodes = 8192;
static const std::size_t pool_page = 4096;
static const std::size_t pool_map_from = 64 << 10;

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

/* Pages a block's giving back costs (a heap block at least one). */
static inline std::size_t pool_pages(const pool_block *b)
{
    std::size_t pages = (b->bytes + pool_page - 1) / pool_page;
    return pages ? pages : 1;
}

/* A block of `nodes` nodes, or null when no memory can be had. */
template <typename Node>
static inline pool_block *pool_block_new(uint32_t nodes)
{
    std::size_t bytes = pool_header + (std::size_t)nodes * sizeof(Node);
    bool mapped = bytes >= pool_map_from;
    void *p;
    if (mapped)
    {
        bytes = (bytes + pool_page - 1) / pool_page * pool_page;
#ifdef _WIN32
        p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
        p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            p = nullptr;
#endif
#ifdef POOL_SHOW_MAPPED
        if (p)
            __lsan_register_root_region(p, bytes);
#endif
    }
    else
        p = ::operator new(bytes, std::nothrow);
    if (!p)
        return nullptr;
    pool_block *b = (pool_block *)p;
    b->next = b->prev = nullptr;
    b->bytes = bytes;
    b->returned = 0;
    b->nodes = nodes;
    b->live = 0;
    b->mapped = mapped;
    b->surviving = false;
    return b;
}

/* Pages of a mapped block not yet given back, its first (the header) left
   out: the block itself must stay readable until it is freed. */
static inline std::size_t pool_pages_held(const pool_block *b)
{
    return b->mapped ? (b->bytes - b->returned) / pool_page - 1 : 0;
}

/* Gives back up to `pages` pages at the end of what a mapped block still
   holds, which then reads as zeros; returns how many.  Unmapping a block
   whole would cost more: about 15 us for a page, 37 us for 81 where this
   takes 13 us for 32 (measured on the build machine). */
static inline std::size_t pool_block_return(pool_block *b, std::size_t pages)
{
    std::size_t held = pool_pages_held(b);
    if (pages > held)
        pages = held;
    if (!pages)
        return 0;
    char *from = (char *)b + b->bytes - b->returned - pages * pool_page;
#ifdef _WIN32
    VirtualFree(from, pages * pool_page, MEM_DECOMMIT);
#else
    madvise(from, pages * pool_page, MADV_DONTNEED);
#endif
    b->returned += pages * pool_page;
    return pages;
}

static inline void pool_block_free(pool_block *b)
{
    if (!b->mapped)
    {
        ::operator delete((void *)b);
        return;
    }
#ifdef POOL_SHOW_MAPPED
    __lsan_unregister_root_region((void *)b, b->bytes);
#endif
#ifdef _WIN32
    VirtualFree((void *)b, 0, MEM_RELEASE);
#else
    munmap((void *)b, b->bytes);
#endif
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
   block's next one, or the first of a new block sized for a window of
   `held` values that can take `room` more.  Null when that block cannot be
   had, and then nothing has changed. */
template <typename Node>
static inline Node *pool_take(node_pool *p, uint32_t held, uint32_t room)
{
    if (!p->current || p->used == p->current->nodes)
    {
        pool_block *b = pool_block_new<Node>(pool_growth(held, room));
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

/* Every value has left: every block but the current one goes to `out`,
   the current one starts over. */
static inline void pool_empty(node_pool *p, pool_chain *out)
{
    pool_block *keep = p->current;
    if (keep)
    {
        pool_unlink(p, keep);
        keep->live = 0;
        p->used = 0;
    }
    if (p->first)
        pool_chain_add(out, p->first, p->last);
    pool_reset(p);
    if (keep)
    {
        pool_link(p, keep);
        p->current = keep;
    }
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
