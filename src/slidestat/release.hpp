/* release: one queue of the blocks that no window needs any more (after a
   bang, a trim, a box's deletion), given back a bounded amount at a time.

   Handing blocks over costs a window a few pointer writes, however many
   it hands; the cost of giving them back to the system is paid later, in
   steps of at most `release_pages_per_step` pages, so that no message and
   no tick pays for a whole window.  The caller runs one step a scheduler
   tick for the whole library, whatever number of windows fill the queue:
   so the cost of a tick stays bounded however many objects dropped values
   in it.  Blocks go back in the order they came. */

#ifndef RELEASE_HPP
#define RELEASE_HPP

#include "blocks.hpp"

/* Unmapping a block of 256 KiB that has been written to takes about 30 us
   (15 us for 64 KiB: much of it a fixed cost), so one step gives back at
   most 128 pages: one block of the largest size in either precision, or
   many heap blocks, within 5% of a tick of 64 samples at 44.1 kHz
   (72.6 us). */
static const std::size_t release_pages_per_step = 128;

struct release_queue
{
    pool_block *first;
    pool_block *last;
};

/* Returns whether the queue was empty, and so whether its steps must be
   started. */
static inline bool release_add(release_queue *q, const pool_chain &chain)
{
    if (!chain.first)
        return false;
    bool idle = !q->first;
    if (q->last)
        q->last->next = chain.first;
    else
        q->first = chain.first;
    q->last = chain.last;
    return idle;
}

/* Gives back blocks from the front of the queue while they fit in the
   step's pages (no block is larger than a step: see slidestat.cpp).
   Returns whether any are left. */
static inline bool release_step(release_queue *q)
{
    std::size_t pages = 0;
    while (q->first && pages + pool_pages(q->first) <= release_pages_per_step)
    {
        pool_block *b = q->first;
        pages += pool_pages(b);
        q->first = b->next;
        if (!q->first)
            q->last = nullptr;
        pool_block_free(b);
    }
    return q->first != nullptr;
}

#endif
