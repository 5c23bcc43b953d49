/* window: the held values of slidestat, oldest first, one heap block each,
   and the extremes of all of them at a fixed cost per value in and out.

   The extremes are a fold, oldest first, of each value's extent: for a
   value v, min = max = v; for a NaN the empty extent (+inf, -inf), which
   every comparison passes over as a walk from the oldest would.  Combining
   keeps the older bound unless the newer one is strictly beyond it, so of
   equal values the oldest wins (and so does the older of +0 and -0).
   Values are compared by their bits, as IEEE orders them: Pd runs with
   the processor treating subnormal numbers as zero, under which its own
   comparisons would take 1e-310 and 3e-310 for equal (and for 0).

   The list is split into a front (the oldest values) and a back.  Every
   front node holds the fold from itself to the end of the front; the back
   is folded into one extent.  The fold of the window is then the oldest
   node's fold combined with the back, and a value leaving is just the
   oldest node going.  When the front is used up, the back must become the
   front, which means folding it from its newest node back to its oldest.
   Doing that at once would cost the whole window in one message; instead
   it starts early (the flip) and goes one node per step, a step after
   every value in and every value out:

     [oldest, finishing)       finished front nodes
     [finishing, +lacking)     nodes of the old front, still lacking the
                               old back's fold (mid)
     [.., +unfolded)           old back nodes, each holding its own extent
     [folding, last]           old back nodes folded up to the front's end

   Each step finishes one node from the oldest end (combining mid into an
   old front node, or passing over an old back node already folded) and
   folds one more old back node from the newest end.  The flip comes when
   every front node is finished; by then the back has as many values as the
   front, so the folding from the newest end always meets the finishing
   from the oldest end before the oldest value reaches a node that is not
   finished.  Going back one node at a time is what the prev links are for. */

#ifndef WINDOW_HPP
#define WINDOW_HPP

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "m_pd.h"

struct extent
{
    t_float min;
    t_float max;
};

typedef struct _node
{
    struct _node *next;  /* newer */
    struct _node *prev;  /* older */
    t_float val;  /* held as it came: a float widens exactly */
    extent fold;
} node;

struct window_fold
{
    node *last;       /* the newest front node */
    node *finishing;  /* the oldest front node not yet finished */
    node *folding;    /* the oldest old back node folded so far; none yet: null */
    uint32_t front;       /* nodes in the front */
    uint32_t back;        /* nodes in the back */
    uint32_t unfinished;  /* front nodes from finishing on */
    uint32_t lacking;     /* of those, old front nodes still lacking mid */
    uint32_t unfolded;    /* old back nodes still holding their own extent */
    extent mid;       /* the old back's fold, which the old front lacks */
    extent behind;    /* the fold of the back */
};

/* The extent of no value, which every combination passes over. */
static inline extent window_nothing()
{
    extent e;
    e.min = __builtin_huge_valf();
    e.max = -__builtin_huge_valf();
    return e;
}

static inline extent window_extent_of(t_float v)
{
    if (v != v)
        return window_nothing();
    extent e;
    e.min = e.max = v;
    return e;
}

/* A value's place in IEEE order as a signed integer of its width: the
   magnitude's bits, negated for a negative value, so that -0 and +0 are
   equal and every subnormal has its own place whatever the flush modes.
   Never asked of a NaN. */
typedef std::conditional<sizeof(t_float) == 8, int64_t, int32_t>::type window_order;

static inline window_order window_order_of(t_float v)
{
    typedef std::make_unsigned<window_order>::type bits_type;
    bits_type bits;
    std::memcpy(&bits, &v, sizeof bits);
    const bits_type sign = (bits_type)1 << (8 * sizeof bits - 1);
    window_order magnitude = (window_order)(bits & ~sign);
    return bits & sign ? -magnitude : magnitude;
}

static inline extent window_combine(extent older, extent newer)
{
    extent e;
    e.min = window_order_of(newer.min) < window_order_of(older.min) ? newer.min : older.min;
    e.max = window_order_of(newer.max) > window_order_of(older.max) ? newer.max : older.max;
    return e;
}

/* Empty: also how a window that has lost its last value starts over. */
static inline void window_reset(window_fold *w)
{
    w->last = w->finishing = w->folding = nullptr;
    w->front = w->back = w->unfinished = w->lacking = w->unfolded = 0;
    w->mid = w->behind = window_nothing();
}

/* One step of the refold, after a value has come or gone.  head and tail
   are the list's oldest and newest nodes. */
static inline void window_step(window_fold *w, node *head, node *tail)
{
    if (!w->unfinished)
    {
        if (!w->front && !w->back)
        {
            window_reset(w);
            return;
        }
        w->lacking = w->front;
        w->unfolded = w->back;
        w->front += w->back;
        w->back = 0;
        w->unfinished = w->front;
        w->finishing = head;
        w->folding = nullptr;
        w->last = tail;
        w->mid = w->behind;
        w->behind = window_nothing();
    }
    if (w->unfolded)
    {
        w->folding = w->folding ? w->folding->prev : w->last;
        if (w->folding != w->last)
            w->folding->fold = window_combine(w->folding->fold, w->folding->next->fold);
        w->unfolded--;
    }
    if (w->lacking)
    {
        w->finishing->fold = window_combine(w->finishing->fold, w->mid);
        w->lacking--;
    }
    w->finishing = w->finishing->next;
    w->unfinished--;
}

/* n has just been linked in as the newest node. */
static inline void window_pushed(window_fold *w, node *n, node *head)
{
    n->fold = window_extent_of(n->val);
    w->behind = window_combine(w->behind, n->fold);
    w->back++;
    window_step(w, head, n);
}

/* The oldest node has just been unlinked; head and tail are what is left
   (both null when nothing is).  The oldest is always a front node. */
static inline void window_popped(window_fold *w, node *head, node *tail)
{
    w->front--;
    window_step(w, head, tail);
}

/* Only the newest `count` nodes, back from tail, are to stay (the older
   ones are going at once): everything becomes front, folded from the
   newest node back, as a refold just finished leaves it.  One step per
   node kept, each node handed to visit(n) as it is passed, so that the
   caller's own work on them takes no second walk.  Returns the oldest
   node kept. */
template <typename Visit>
static inline node *window_rebuild(window_fold *w, node *tail, uint32_t count, Visit visit)
{
    window_reset(w);
    node *n = tail;
    n->fold = window_extent_of(n->val);
    visit(n);
    for (uint32_t i = 1; i < count; i++)
    {
        n = n->prev;
        n->fold = window_combine(window_extent_of(n->val), n->next->fold);
        visit(n);
    }
    w->front = count;
    w->last = tail;
    return n;
}

/* The fold of every held value; the window must hold at least one. */
static inline extent window_extent(const window_fold *w, const node *head)
{
    return window_combine(head->fold, w->behind);
}

#endif
