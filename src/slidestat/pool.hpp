/* pool: the free blocks of one Pd instance's windows, and where block
   memory comes from and when it goes back to the system.

   What waits: every block a window no longer needs (after a bang, a trim,
   a shrinking size, the box's deletion) is in the pool at once: the
   window's whole chain of blocks joins it in O(1), however many blocks it
   holds, and is sorted into size classes (a power of two of nodes) a few
   blocks at a time, by the takes that look for one and by the pool's
   ticks (`pool_sorts_per_take`, `pool_work_per_tick`), the one handed over
   last at the front of its class.  What is taken: a window that needs a
   block takes the front one of its class, in O(1): the warmest, still
   resident and likely in cache.  Before memory comes from the system, the
   whole chain is sorted, so that no block of the size waits unseen.  A block that has been given back (its pages returned) stays in
   its class, behind the warm ones, and is taken whole all the same: its
   pages come back on first touch.

   What goes back, and when: a block that has waited `pool_delay_ms`
   unused, coldest first, and so every free block once the patch is idle.
   Its pages go back (madvise; on Windows a decommit) but its first page,
   which keeps the block's place in its class; once every block carved
   from a reserved range has gone back so, the range is unmapped whole,
   address space and those first pages too.  When the instance is freed
   (free_pool_close), every mapping goes.

   Where memory comes from: the library's own mappings, never the C
   library's heap, so no giving back runs through free (no later
   consolidation in the middle of Pd's tick, no heap fragments kept).
   Address space is reserved `pool_region_bytes` at a time, and blocks are
   carved from it in order: a first fill makes one call to the system per
   64 MiB and pays the page faults of first touch only.  Blocks smaller
   than a quarter of a chunk are carved from chunks (64 KiB, or a page if
   pages are larger), each chunk holding blocks of one class; a chunk whose
   blocks are all free is itself a free block of its own class, and goes
   back as one.  Every range passed to the system is aligned to the page
   size the system reports at run time (16 KiB on Apple Silicon and on a
   Raspberry Pi 5's 64-bit kernel).

   No call to the system on Pd's scheduler thread in a tick: the pool's
   tick (free_pool_tick, from the instance's clock) hands due blocks to a
   thread of the pool's own through a lock-free stack, which the thread
   empties on its own time, and takes back what it has given back through
   another; neither side ever waits for the other.  Where no thread can be
   had, the tick gives back itself, a bounded step at a time: at most
   `pool_pages_per_step` pages with one call to the system.

   Everything here belongs to one instance and runs on its thread but for
   the give-back thread, which touches only what the two stacks pass it. */

#ifndef POOL_HPP
#define POOL_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "blocks.hpp"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#endif

/* The C library of the build machine (glibc 2.34 and later) names its
   thread functions with a version of 2.34; the ones every glibc of the
   processor has had since its first are bound instead, so that the files
   still load where the C library is older (Raspberry Pi OS 11: 2.31). */
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
#if defined(__x86_64__)
#define POOL_GLIBC_FIRST "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define POOL_GLIBC_FIRST "GLIBC_2.17"
#elif defined(__arm__)
#define POOL_GLIBC_FIRST "GLIBC_2.4"
#endif
#ifdef POOL_GLIBC_FIRST
__asm__(".symver pthread_create,pthread_create@" POOL_GLIBC_FIRST);
__asm__(".symver pthread_join,pthread_join@" POOL_GLIBC_FIRST);
__asm__(".symver pthread_attr_setstacksize,pthread_attr_setstacksize@" POOL_GLIBC_FIRST);
#endif
#endif

/* A leak checker scans the heap for pointers, not memory mapped apart
   from it, where the links between blocks also lie: in a build for one,
   the mappings are shown to it. */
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

/* A block unused this long goes back.  A window reset and refilled within
   a second (a bar at any usual tempo, a loop, a box made again) finds its
   blocks warm; an idle patch has everything back well within 3 s.  Ten
   seconds, as some allocators wait, would hold a patch's peak for too long
   on a small board; 10 ms would give back between two bars and fault the
   same pages in again. */
static const double pool_delay_ms = 1000;

/* The give-back thread looks for work this often: a poll, so that the
   scheduler never has to wake it (a wake is a call to the system). */
static const unsigned pool_poll_ms = 20;

/* How many blocks one tick sorts, passes to the thread, takes back from it
   or walks in a range that goes, each at most: every one is a block header
   likely out of cache (some 100 to 300 ns), so that the tick's cost stays
   a few microseconds however much is due. */
static const unsigned pool_work_per_tick = 32;

/* How many handed-over blocks a take sorts, while any wait. */
static const unsigned pool_sorts_per_take = 4;

/* Without the thread, one step a tick: giving back a written page costs
   about 0.4 us, and every call to the system 7 to 15 us more (measured on
   the build machine), so 32 pages with one call stay within 5% of a tick
   of 64 samples at 44.1 kHz (72.6 us). */
static const std::size_t pool_pages_per_step = 32;

static const std::size_t pool_region_bytes = (std::size_t)64 << 20;
static const std::size_t pool_chunk_bytes = 64 << 10;

/* Size classes: 2^0 to 2^13 nodes, then one for chunks. */
static const unsigned pool_classes = 15;
static const unsigned pool_chunk_class = pool_classes - 1;

/* A block is one of these to the pool. */
enum pool_state : uint8_t
{
    pool_in_use,    /* a window's */
    pool_waiting,   /* in its class, warm, in the age list */
    pool_given,     /* in its class, its pages back with the system */
    pool_in_flight, /* with the give-back thread */
    pool_leaving    /* given back, out of its class: its range is going */
};

/* The head of a reserved range, in its first bytes; blocks are carved
   after it, in order. */
struct pool_region
{
    pool_region *next;
    std::size_t bytes;
    std::size_t used;
    std::size_t head;      /* its own bytes, before the first block */
    uint32_t pieces;       /* blocks carved from it (a chunk is one) */
    uint32_t given;        /* of those, given back and not taken since */
    std::size_t walked;    /* going: where the walk taking its blocks out is */
    pool_region *going;    /* the next range going */
};

struct free_pool
{
    std::size_t page;
    std::size_t node_bytes;
    std::size_t chunk;        /* a chunk's bytes: 64 KiB or a page */
    pool_region *regions;     /* the one carved from first */
    pool_region *unmapping;   /* without the thread: ranges going, a step a tick */
    pool_region *going;       /* ranges all given back, their blocks being taken out */
    pool_block *handed;       /* chains handed over, not yet sorted, oldest first */
    pool_block *handed_last;
    pool_block *chain_end;    /* the last block of the chain being sorted */
    double chain_since;       /* and when it was handed over */
    pool_block *returning;    /* back from the thread, not yet in their classes */
    pool_block *first[pool_classes];  /* each class: warm first, given back last */
    pool_block *last[pool_classes];
    pool_block *partial[pool_classes];  /* chunks of a class with room */
    pool_block *oldest;       /* the age list: waiting blocks, as handed over */
    pool_block *newest;
    /* figures */
    std::size_t reserved;     /* bytes mapped */
    std::size_t waiting;      /* bytes of blocks waiting warm */
    std::size_t system_calls; /* made on the instance's thread */
    std::size_t in_flight;    /* blocks with the thread */
    /* the give-back thread and its two stacks */
    std::atomic<pool_block *> to_give;
    std::atomic<pool_block *> given;
    std::atomic<pool_region *> to_unmap;
    std::atomic<bool> closing;
    bool threaded;            /* the thread runs */
#ifdef _WIN32
    HANDLE thread;
#else
    pthread_t thread;
#endif
};

/* ------------------------------------------------------------ the system */

static inline std::size_t pool_system_page()
{
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? (std::size_t)page : 4096;
#endif
}

static inline void *pool_map(std::size_t bytes)
{
#ifdef _WIN32
    void *p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_NORESERVE
    flags |= MAP_NORESERVE;
#endif
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED)
        p = nullptr;
#endif
#ifdef POOL_SHOW_MAPPED
    if (p)
        __lsan_register_root_region(p, bytes);
#endif
    return p;
}

static inline void pool_unmap(void *p, std::size_t bytes)
{
#ifdef POOL_SHOW_MAPPED
    __lsan_unregister_root_region(p, bytes);
#endif
#ifdef _WIN32
    (void)bytes;
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, bytes);
#endif
}

/* The pages of [from, from + bytes) back to the system (on Windows they
   are committed again when taken).  macOS keeps pages given up with
   MADV_DONTNEED until it needs them, counted as the process's still: its
   C library's own allocator gives pages back as reusable instead. */
static inline void pool_unback(char *from, std::size_t bytes)
{
#ifdef _WIN32
    VirtualFree(from, bytes, MEM_DECOMMIT);
#elif defined(__APPLE__)
    madvise(from, bytes, MADV_FREE_REUSABLE);
#else
    madvise(from, bytes, MADV_DONTNEED);
#endif
}

static inline void pool_sleep_ms(unsigned ms)
{
#ifdef _WIN32
    Sleep(ms);
#else
    struct timespec t = {0, (long)ms * 1000000L};
    nanosleep(&t, nullptr);
#endif
}

/* ------------------------------------------------------------ sizes */

static inline std::size_t pool_round(std::size_t bytes, std::size_t to)
{
    return (bytes + to - 1) / to * to;
}

static inline unsigned pool_class_of(uint32_t nodes)
{
    unsigned c = 0;
    while (((uint32_t)1 << c) < nodes)
        c++;
    return c;
}

/* A class whose blocks are carved from chunks. */
static inline bool pool_class_small(const free_pool *p, unsigned c)
{
    return c != pool_chunk_class &&
           4 * (pool_header + ((std::size_t)1 << c) * p->node_bytes) <= p->chunk;
}

/* The bytes a block of class c takes, its header included. */
static inline std::size_t pool_class_bytes(const free_pool *p, unsigned c)
{
    if (c == pool_chunk_class)
        return p->chunk;
    std::size_t bytes = pool_round(pool_header + ((std::size_t)1 << c) * p->node_bytes, 16);
    return pool_class_small(p, c) ? bytes : pool_round(bytes, p->page);
}


/* Pages of a block that may go back: all but the first, which keeps its
   links (a small block has none of its own: its chunk goes back whole). */
static inline std::size_t pool_pages_back(const free_pool *p, const pool_block *b)
{
    return b->bytes / p->page - 1;
}

/* ------------------------------------------------------------ lists */

static inline void pool_class_push(free_pool *p, pool_block *b, bool warm)
{
    unsigned c = b->size_class;
    pool_block **head = warm ? &p->first[c] : &p->last[c];
    if (warm)
    {
        b->prev = nullptr;
        b->next = *head;
        if (*head)
            (*head)->prev = b;
        else
            p->last[c] = b;
    }
    else
    {
        b->next = nullptr;
        b->prev = *head;
        if (*head)
            (*head)->next = b;
        else
            p->first[c] = b;
    }
    *head = b;
}

static inline void pool_class_unlink(free_pool *p, pool_block *b)
{
    unsigned c = b->size_class;
    (b->prev ? b->prev->next : p->first[c]) = b->next;
    (b->next ? b->next->prev : p->last[c]) = b->prev;
}

static inline void pool_age_push(free_pool *p, pool_block *b, double now)
{
    b->since = now;
    b->newer = nullptr;
    b->older = p->newest;
    (p->newest ? p->newest->newer : p->oldest) = b;
    p->newest = b;
    p->waiting += b->bytes;
}

static inline void pool_age_unlink(free_pool *p, pool_block *b)
{
    (b->older ? b->older->newer : p->oldest) = b->newer;
    (b->newer ? b->newer->older : p->newest) = b->older;
    p->waiting -= b->bytes;
}

static inline void pool_partial_push(free_pool *p, pool_block *chunk)
{
    pool_block *&head = p->partial[chunk->slab_class];
    chunk->prev = nullptr;
    chunk->next = head;
    if (head)
        head->prev = chunk;
    head = chunk;
}

static inline void pool_partial_unlink(free_pool *p, pool_block *chunk)
{
    (chunk->prev ? chunk->prev->next : p->partial[chunk->slab_class]) = chunk->next;
    if (chunk->next)
        chunk->next->prev = chunk->prev;
}

/* ------------------------------------------------------------ the thread */

static inline void pool_stack_push(std::atomic<pool_block *> *stack, pool_block *b)
{
    pool_block *top = stack->load(std::memory_order_relaxed);
    do
        b->next = top;
    while (!stack->compare_exchange_weak(top, b, std::memory_order_release,
                                         std::memory_order_relaxed));
}

/* Gives back what is handed to it, and hands each block back given, and
   unmaps the ranges handed to it, until the pool closes and nothing is
   left. */
static inline void pool_give_back(free_pool *p)
{
    for (;;)
    {
        pool_region *r = p->to_unmap.exchange(nullptr, std::memory_order_acquire);
        while (r)
        {
            pool_region *next = r->next;
            pool_unmap(r, r->bytes);
            r = next;
        }
        pool_block *b = p->to_give.exchange(nullptr, std::memory_order_acquire);
        if (!b)
        {
            if (p->closing.load(std::memory_order_acquire) && !p->to_unmap.load())
                return;
            pool_sleep_ms(pool_poll_ms);
            continue;
        }
        while (b)
        {
            pool_block *next = b->next;
            std::size_t pages = pool_pages_back(p, b);
            if (pages)
                pool_unback((char *)b + p->page, pages * p->page);
            pool_stack_push(&p->given, b);
            b = next;
        }
    }
}

#ifdef _WIN32
static DWORD WINAPI pool_thread_main(LPVOID p)
{
    pool_give_back((free_pool *)p);
    return 0;
}
#else
static void *pool_thread_main(void *p)
{
    pool_give_back((free_pool *)p);
    return nullptr;
}
#endif

static inline void pool_thread_start(free_pool *p)
{
#ifdef _WIN32
    p->thread = CreateThread(nullptr, 64 << 10, pool_thread_main, p, 0, nullptr);
    p->threaded = p->thread != nullptr;
#else
    pthread_attr_t attr;
    p->threaded = false;
    if (pthread_attr_init(&attr))
        return;
    pthread_attr_setstacksize(&attr, 64 << 10);
    p->threaded = !pthread_create(&p->thread, &attr, pool_thread_main, p);
    pthread_attr_destroy(&attr);
#endif
}

/* ------------------------------------------------------------ the pool */

/* An empty pool for nodes of `node_bytes`, its thread started now when
   `threaded` asks for one (with the instance's first box, not in a tick:
   starting a thread takes some 100 us), the steps where none can be had. */
static inline void free_pool_init(free_pool *p, std::size_t node_bytes, bool threaded)
{
    p->page = pool_system_page();
    p->node_bytes = node_bytes;
    p->chunk = pool_chunk_bytes > p->page ? pool_chunk_bytes : p->page;
    p->regions = p->unmapping = p->going = nullptr;
    p->handed = p->handed_last = p->chain_end = p->returning = nullptr;
    p->chain_since = 0;
    for (unsigned c = 0; c < pool_classes; c++)
        p->first[c] = p->last[c] = p->partial[c] = nullptr;
    p->oldest = p->newest = nullptr;
    p->reserved = p->waiting = p->system_calls = p->in_flight = 0;
    p->to_give.store(nullptr);
    p->given.store(nullptr);
    p->to_unmap.store(nullptr);
    p->closing.store(false);
    p->threaded = false;
    if (threaded)
        pool_thread_start(p);
}

/* A new piece of `bytes` (a page multiple) from the regions, a new region
   reserved when the first lacks room; null when none can be had. */
static inline pool_block *pool_carve(free_pool *p, std::size_t bytes)
{
    pool_region *r = p->regions;
    if (!r || r->bytes - r->used < bytes)
    {
        /* a reservation refused (an address space of 32 bits with no such
           hole left) falls back to just the piece */
        std::size_t head = pool_round(sizeof(pool_region), p->page);
        std::size_t size = pool_region_bytes;
        p->system_calls++;
        void *at = pool_map(size);
        if (!at)
        {
            size = head + bytes;
            p->system_calls++;
            at = pool_map(size);
        }
        if (!at)
            return nullptr;
        r = (pool_region *)at;
        r->next = p->regions;
        r->bytes = size;
        r->used = r->head = head;
        r->pieces = r->given = 0;
        r->walked = 0;
        r->going = nullptr;
        p->regions = r;
        p->reserved += size;
    }
    pool_block *b = (pool_block *)((char *)r + r->used);
    r->used += bytes;
    r->pieces++;
    b->bytes = bytes;
    b->region = r;
    return b;
}

/* Ready for a new owner: a given-back block's pages must be there again
   where the system takes them away (Windows). */
static inline void pool_revive(free_pool *p, pool_block *b)
{
#ifdef _WIN32
    if ((b->state == pool_given || b->returned) && pool_pages_back(p, b))
    {
        p->system_calls++;
        VirtualAlloc((char *)b + p->page, pool_pages_back(p, b) * p->page, MEM_COMMIT,
                     PAGE_READWRITE);
    }
#else
    (void)p;
#endif
    if (b->state == pool_given)
        b->region->given--;
    b->returned = 0;
    b->state = pool_in_use;
}

static inline bool pool_sort(free_pool *p, unsigned most, unsigned wanted);

/* Whether a block of class c can be had from the pool as it is sorted. */
static inline bool pool_has(const free_pool *p, unsigned c)
{
    if (pool_class_small(p, c))
        return p->partial[c] || p->first[pool_chunk_class];
    return p->first[c] != nullptr;
}

/* Whether the first range has room for a block of class c (or a chunk). */
static inline bool pool_room(const free_pool *p, unsigned c)
{
    std::size_t bytes = pool_class_bytes(p, pool_class_small(p, c) ? pool_chunk_class : c);
    return p->regions && p->regions->bytes - p->regions->used >= bytes;
}

/* A piece of class c (a large block or a chunk): the front of its class,
   or new. */
static inline pool_block *pool_piece(free_pool *p, unsigned c)
{
    pool_block *b = p->first[c];
    if (b)
    {
        pool_class_unlink(p, b);
        if (b->state == pool_waiting)
            pool_age_unlink(p, b);
        pool_revive(p, b);
        return b;
    }
    b = pool_carve(p, pool_class_bytes(p, c));
    if (!b)
        return nullptr;
    b->size_class = (uint8_t)c;
    b->returned = 0;
    b->state = pool_in_use;
    return b;
}

/* A block of `nodes` nodes for a window, or null when no memory can be
   had.  Its nodes are as the last owner left them, or zeros. */
static inline pool_block *free_pool_take(free_pool *p, uint32_t nodes)
{
    unsigned c = pool_class_of(nodes);
    pool_block *b;
    /* a share of what waits sorted at every take, four times as many as
       it takes, so that a refill finds its blocks sorted after its first
       few; before a call to the system, all of it */
    pool_sort(p, pool_sorts_per_take, pool_classes);
    if (!pool_has(p, c) && !pool_room(p, c))
        pool_sort(p, UINT32_MAX, c);
    if (!pool_class_small(p, c))
    {
        b = pool_piece(p, c);
        if (!b)
            return nullptr;
        b->slab = nullptr;
    }
    else
    {
        pool_block *chunk = p->partial[c];
        if (!chunk)
        {
            chunk = pool_piece(p, pool_chunk_class);
            if (!chunk)
                return nullptr;
            chunk->slab = nullptr;
            chunk->slab_class = (uint8_t)c;
            chunk->spare = nullptr;
            chunk->carved = chunk->in_use = 0;
            pool_partial_push(p, chunk);
        }
        std::size_t bytes = pool_class_bytes(p, c);
        std::size_t room = (chunk->bytes - pool_header) / bytes;
        if (chunk->spare)
        {
            b = chunk->spare;
            chunk->spare = b->next;
        }
        else
            b = (pool_block *)((char *)chunk + pool_header + chunk->carved++ * bytes);
        chunk->in_use++;
        if (!chunk->spare && chunk->carved == room)
            pool_partial_unlink(p, chunk);
        b->slab = chunk;
        b->bytes = bytes;
        b->size_class = (uint8_t)c;
        b->state = pool_in_use;
    }
    b->next = b->prev = nullptr;
    b->nodes = nodes;
    b->live = 0;
    b->surviving = false;
    return b;
}

static inline void pool_wait(free_pool *p, pool_block *b, double now)
{
    b->state = pool_waiting;
    b->returned = 0;
    pool_class_push(p, b, true);
    pool_age_push(p, b, now);
}

/* A block a window no longer needs, in the pool at once, at the front of
   its class (a small one in its chunk, the chunk itself in the pool once
   all its blocks are). */
static inline void free_pool_put(free_pool *p, pool_block *b, double now)
{
    pool_block *chunk = b->slab;
    if (!chunk)
    {
        pool_wait(p, b, now);
        return;
    }
    std::size_t room = (chunk->bytes - pool_header) / b->bytes;
    bool listed = chunk->spare || chunk->carved < room;
    b->state = pool_waiting;
    b->next = chunk->spare;
    chunk->spare = b;
    if (--chunk->in_use == 0)
    {
        pool_partial_unlink(p, chunk);
        chunk->size_class = pool_chunk_class;
        pool_wait(p, chunk, now);
    }
    else if (!listed)
        pool_partial_push(p, chunk);
}

/* A chain of blocks handed over (blocks.hpp), in the pool at once, to be
   sorted into classes later: its first block keeps when, and where the
   chain ends. */
static inline void free_pool_put_chain(free_pool *p, const pool_chain &chain, double now)
{
    if (!chain.first)
        return;
    chain.first->since = now;
    chain.first->older = chain.last;
    chain.last->next = nullptr;
    (p->handed_last ? p->handed_last->next : p->handed) = chain.first;
    p->handed_last = chain.last;
}

/* Sorts up to `most` handed-over blocks into the pool, oldest first;
   returns whether a block of class `wanted` can be had then. */
static inline bool pool_sort(free_pool *p, unsigned most, unsigned wanted)
{
    for (unsigned n = 0; n < most && p->handed; n++)
    {
        pool_block *b = p->handed;
        if (!p->chain_end)
        {
            p->chain_end = b->older;
            p->chain_since = b->since;
        }
        p->handed = b->next;
        if (!p->handed)
            p->handed_last = nullptr;
        if (b == p->chain_end)
            p->chain_end = nullptr;
        free_pool_put(p, b, p->chain_since);
        if (wanted < pool_classes && pool_has(p, wanted))
            return true;
    }
    return wanted < pool_classes && pool_has(p, wanted);
}

/* A range all of whose blocks have gone back goes whole, once a walk has
   taken its blocks out of their classes, a tick's share at a time (a
   range of 64 MiB holds up to 2730 blocks): the range to the thread, or to
   the steps.  A block taken again meanwhile stops the walk until all is
   back again; the blocks it took out wait with the range. */
static inline void pool_region_gone(free_pool *p, pool_region *r)
{
    pool_region **link = &p->regions;
    while (*link != r)
        link = &(*link)->next;
    *link = r->next;
    p->reserved -= r->bytes;
    if (p->threaded)
    {
        pool_region *top = p->to_unmap.load(std::memory_order_relaxed);
        do
            r->next = top;
        while (!p->to_unmap.compare_exchange_weak(top, r, std::memory_order_release,
                                                  std::memory_order_relaxed));
    }
    else
    {
        r->next = p->unmapping;
        p->unmapping = r;
    }
}

static inline void pool_walk(free_pool *p, unsigned most)
{
    while (pool_region *r = p->going)
    {
        if (r->given != r->pieces)
        {
            p->going = r->going;  /* taken again: waits until all is back */
            r->going = nullptr;
            r->walked = 0;
            continue;
        }
        for (; r->walked < r->used && most; most--)
        {
            pool_block *b = (pool_block *)((char *)r + r->walked);
            if (b->state == pool_given)
            {
                pool_class_unlink(p, b);
                b->state = pool_leaving;
            }
            r->walked += b->bytes;
        }
        if (r->walked < r->used)
            return;
        p->going = r->going;
        pool_region_gone(p, r);
    }
}

/* A block given back: behind the warm ones of its class, and its range
   going once every block of it is. */
static inline void pool_now_given(free_pool *p, pool_block *b)
{
    b->state = pool_given;
    pool_class_push(p, b, false);
    pool_region *r = b->region;
    if (++r->given == r->pieces)
    {
        if (!r->walked)
        {
            r->going = p->going;
            p->going = r;
        }
        r->walked = r->head;  /* from the start: blocks taken meanwhile are back */
    }
}

/* What the thread has given back: up to `most` into their classes. */
static inline void pool_collect(free_pool *p, unsigned most)
{
    if (!p->threaded)
        return;
    pool_block *b = p->given.exchange(nullptr, std::memory_order_acquire);
    while (b)
    {
        pool_block *next = b->next;
        b->next = p->returning;
        p->returning = b;
        b = next;
    }
    for (; most && p->returning; most--)
    {
        b = p->returning;
        p->returning = b->next;
        p->in_flight--;
        pool_now_given(p, b);
    }
}

/* One step without the thread: of the oldest due block, up to a step's
   pages at its end, with one call to the system. */
static inline void pool_step(free_pool *p, pool_block *b)
{
    std::size_t held = pool_pages_back(p, b) - b->returned;
    std::size_t pages = held < pool_pages_per_step ? held : pool_pages_per_step;
    if (pages)
    {
        p->system_calls++;
        b->returned += pages;
        pool_unback((char *)b + b->bytes - b->returned * p->page, pages * p->page);
    }
    if (b->returned == pool_pages_back(p, b))
    {
        pool_age_unlink(p, b);
        pool_class_unlink(p, b);
        pool_now_given(p, b);
    }
}

/* Without the thread, a range goes in steps from its end, each unmapping
   no more than `pool_unmap_step` bytes (no more than 22 blocks' first
   pages still resident, at 24 KiB a block or more), its head last. */
static const std::size_t pool_unmap_step = 512 << 10;

static inline void pool_unmap_a_step(free_pool *p)
{
    pool_region *r = p->unmapping;
    p->system_calls++;
    if (r->bytes <= pool_unmap_step)
    {
        p->unmapping = r->next;
        pool_unmap(r, r->bytes);
        return;
    }
    std::size_t piece = pool_round(pool_unmap_step, p->page);
    if (piece >= r->bytes)
        piece = r->bytes - p->page;
    r->bytes -= piece;
#ifdef POOL_SHOW_MAPPED
    __lsan_unregister_root_region(r, r->bytes + piece);
    __lsan_register_root_region(r, r->bytes);
#endif
#ifdef _WIN32
    /* a reservation is released whole only: its pages go, the range stays
       until the last step */
    VirtualFree((char *)r + r->bytes, piece, MEM_DECOMMIT);
#else
    munmap((char *)r + r->bytes, piece);
#endif
}

/* Once a tick of the instance's clock while blocks wait, at logical time
   `now` (ms): the due ones go back, coldest first, a bounded amount.
   Returns the ms until the next tick is wanted (0: more are due now), or
   a negative number when no block waits and the thread has none. */
static inline double free_pool_tick(free_pool *p, double now)
{
    pool_sort(p, pool_work_per_tick, pool_classes);
    pool_collect(p, pool_work_per_tick);
    pool_walk(p, pool_work_per_tick);
    bool busy = p->handed || p->returning || p->going;
    if (p->unmapping)
    {
        pool_unmap_a_step(p);
        return 0;
    }
    for (unsigned n = 0; p->oldest; n++)
    {
        pool_block *b = p->oldest;
        double due = b->since + pool_delay_ms - now;
        if (due > 0)
            return busy ? 0 : due;
        if (!p->threaded)
        {
            pool_step(p, b);
            return 0;
        }
        if (n == pool_work_per_tick)
            return 0;
        pool_age_unlink(p, b);
        pool_class_unlink(p, b);
        b->state = pool_in_flight;
        p->in_flight++;
        pool_stack_push(&p->to_give, b);
    }
    if (busy || p->unmapping)
        return 0;
    /* what the thread has is taken back as it comes, so that a range
       can go once all of it is back */
    return p->in_flight ? (double)pool_poll_ms : -1;
}

/* The instance is going: the thread stops once it has given back what it
   has, and every mapping goes.  No block may be in use. */
static inline void free_pool_close(free_pool *p)
{
    if (p->threaded)
    {
        p->closing.store(true, std::memory_order_release);
#ifdef _WIN32
        WaitForSingleObject(p->thread, INFINITE);
        CloseHandle(p->thread);
#else
        pthread_join(p->thread, nullptr);
#endif
        p->threaded = false;
    }
    pool_region *lists[2] = {p->regions, p->unmapping};
    for (pool_region *r : lists)
        while (r)
        {
            pool_region *next = r->next;
            pool_unmap(r, r->bytes);
            r = next;
        }
    free_pool_init(p, p->node_bytes, false);
}

#endif
