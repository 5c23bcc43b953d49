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

/* Giving back a page of memory that has been written to costs about
   0.4 us, up to 0.7 on a busy machine, and every call to the system a
   fixed 7 to 15 us more (measured on the build machine: a busy virtual
   one), so one step gives back at most 32 pages, 128 KiB: within 5% of a
   tick of 64 samples at 44.1 kHz (72.6 us), with one call to the system.
   A heap block costs its pages, a mapped one the pages it holds and one
   more for unmapping it, in pieces over as many steps as it takes. */
static const std::size_t release_pages_per_step = 32;
static_assert(pool_map_from / pool_page <= release_pages_per_step,
              "every heap block fits in a step");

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

/* Gives back what fits in a step from the front of the queue: whole heap
   blocks (none is larger than a step), and of one mapped block, with one
   call to the system, as many of its pages as are left of the step, or the
   whole block if they all fit.  Returns whether anything is left. */
static inline bool release_step(release_queue *q)
{
    std::size_t spent = 0;
    bool called = false;
    while (q->first)
    {
        pool_block *b = q->first;
        if (b->mapped)
        {
            std::size_t left = release_pages_per_step - spent;
            if (called)
                break;
            called = true;
            if (pool_pages_held(b) + 1 > left)
            {
                pool_block_return(b, left);
                break;
            }
            spent += pool_pages_held(b) + 1;
        }
        else
        {
            if (spent + pool_pages(b) > release_pages_per_step)
                break;
            spent += pool_pages(b);
        }
        q->first = b->next;
        if (!q->first)
            q->last = nullptr;
        pool_block_free(b);
    }
    return q->first != nullptr;
}

#endif
