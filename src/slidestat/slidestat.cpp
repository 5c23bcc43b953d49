/* slidestat: count, maximum, minimum, mean and population deviation of the
   most recent values, over a window whose capacity is the creation argument,
   a "size" message or a float on the right inlet.  A bang empties it.

   The held values are a singly linked list, oldest first, one heap block
   each.  The sums follow the list by one addition per value in and one
   subtraction per value out.  The extremes come from two monotonic queues
   of held values, so a value costs amortized O(1) whatever the window. */

#include <cstdint>
#include <new>

#include "moments.hpp"

/* The count is a float: beyond 2^24 it could no longer rise by one. */
static const t_float slidestat_maximum = 16777216;

typedef struct _node
{
    long double val;
    struct _node *next;
    uint32_t serial;  /* tells the node's entries in the queues */
} node;

/* A held value as the queues keep it: the float it came as (it widened
   exactly, so comparing floats is comparing the held values) and the
   serial of its node. */
typedef struct _held
{
    t_float val;
    uint32_t serial;
} held;

/* Held values in age order that are monotonic: the minima queue rises from
   front to back, the maxima queue falls, so each front is the extreme of
   the window.  Equal values are all kept, which makes the front the oldest
   of equal extremes (the one a walk from the oldest would keep, and the
   one whose sign wins between +0 and -0).  NaN values are never queued: a
   walk skips them.  A ring, grown by doubling and released on reset. */
typedef struct _ring
{
    held *slot;
    uint32_t mask;  /* capacity - 1; the capacity is a power of two */
    uint32_t first;
    uint32_t count;
} ring;

static t_class *slidestat_class;

typedef struct _slidestat
{
    t_object x_obj;
    t_outlet *out_a;
    t_outlet *out_err;
    t_outlet *out_min;
    t_outlet *out_max;
    t_outlet *out_size;
    long double AVG;
    long double ERR;
    long double MIN;
    long double MAX;
    t_float SIZE;
    t_float BUFF_SIZE;
    node *head;
    node *tail;
    long double val;
    long double E2;
    long double E;
    /* the largest E2 since the last reset or rebuild, and how many held
       values are not finite: together they tell when E and E2 have lost
       the values still held (see slidestat_lost) */
    long double peak;
    uint32_t nonfinite;
    uint32_t serial;  /* the next node's; wraps, but a window holds fewer */
    ring minima;
    ring maxima;
} t_slidestat;

/* ------------------------------------------------------------ the queues */

static const held &slidestat_ring_front(const ring *r)
{
    return r->slot[r->first];
}

static const held &slidestat_ring_back(const ring *r)
{
    return r->slot[(r->first + r->count - 1) & r->mask];
}

/* Room for `needed` entries, allocated before anything else changes so a
   failure leaves the object as it was. */
static bool slidestat_ring_reserve(ring *r, uint32_t needed)
{
    uint32_t capacity = r->slot ? r->mask + 1 : 0;
    if (needed <= capacity)
        return true;
    uint32_t grown = capacity ? capacity : 16;
    while (grown < needed)
        grown *= 2;
    held *slot = new (std::nothrow) held[grown];
    if (!slot)
        return false;
    for (uint32_t i = 0; i < r->count; i++)
        slot[i] = r->slot[(r->first + i) & r->mask];
    delete[] r->slot;
    r->slot = slot;
    r->mask = grown - 1;
    r->first = 0;
    return true;
}

static void slidestat_ring_release(ring *r)
{
    delete[] r->slot;
    r->slot = nullptr;
    r->mask = r->first = r->count = 0;
}

static void slidestat_ring_push(ring *r, t_float f, uint32_t serial)
{
    r->slot[(r->first + r->count) & r->mask] = held{f, serial};
    r->count++;
}

static void slidestat_ring_popfront(ring *r)
{
    r->first = (r->first + 1) & r->mask;
    r->count--;
}

/* Room for the entry of a new value, when there is none yet.  It may join
   with the queue holding one fewer entry when the window is full and the
   oldest node, about to leave, is at the front. */
static bool slidestat_ring_grow(ring *r, const node *leaving)
{
    bool frees = leaving && r->count &&
        slidestat_ring_front(r).serial == leaving->serial;
    return slidestat_ring_reserve(r, r->count + 1 - (frees ? 1 : 0));
}

static inline bool slidestat_ring_room(ring *r, const node *leaving)
{
    return (r->slot && r->count <= r->mask) || slidestat_ring_grow(r, leaving);
}

static void slidestat_queue(t_slidestat *x, const node *n, t_float f)
{
    if (std::isnan(f))
        return;
    while (x->minima.count && slidestat_ring_back(&x->minima).val > f)
        x->minima.count--;
    slidestat_ring_push(&x->minima, f, n->serial);
    while (x->maxima.count && slidestat_ring_back(&x->maxima).val < f)
        x->maxima.count--;
    slidestat_ring_push(&x->maxima, f, n->serial);
}

/* The oldest node is leaving: it can only be at the front of a queue. */
static inline void slidestat_unqueue(t_slidestat *x, const node *oldest)
{
    if (x->minima.count && slidestat_ring_front(&x->minima).serial == oldest->serial)
        slidestat_ring_popfront(&x->minima);
    if (x->maxima.count && slidestat_ring_front(&x->maxima).serial == oldest->serial)
        slidestat_ring_popfront(&x->maxima);
}

/* ------------------------------------------------------------ the window */

static void slidestat_append(t_slidestat *x, node *n, t_floatarg f)
{
    x->val = n->val = f;
    n->next = nullptr;
    n->serial = x->serial++;
    if (x->head)
        x->tail->next = n;
    else
        x->head = n;
    x->tail = n;
    E_add(x);
    if (x->E2 > x->peak)
        x->peak = x->E2;
    if (!std::isfinite(n->val))
        x->nonfinite++;
}

/* Takes a value that has left the list out of the sums. */
static void slidestat_subtract(t_slidestat *x, long double left)
{
    if (!std::isfinite(left))
        x->nonfinite--;
    x->val = left;
    E_subtract(x);
}

static void slidestat_dropoldest(t_slidestat *x)
{
    node *oldest = x->head;
    long double left = oldest->val;
    slidestat_unqueue(x, oldest);
    x->head = oldest->next;
    delete oldest;
    slidestat_subtract(x, left);
}

/* E and E2 are running sums, so what rounding lost while a huge value was
   held stays lost after it leaves, and a NaN or an infinity that has left
   leaves them NaN for good.  After values leave, when no non-finite value
   is held and the sums are not finite or E2 has fallen below 2^-20 of its
   peak (the cancellation has eaten most of its bits), they are added up
   again from the held values (slidestat_rebuild).  That happens at most
   once per fall of 2^20 in E2, so its cost spreads over the values that
   built the peak.

   One comparison decides it: with no non-finite value held, E2 is finite
   or NaN (float squares cannot overflow a long double sum, and a
   non-finite value that has left made E2 NaN, inf - inf, just as it
   spoiled E), and a NaN E2 fails the comparison. */
static bool slidestat_lost(const t_slidestat *x)
{
    return !x->nonfinite && !(x->E2 >= x->peak * 0x1p-20L);
}

static void slidestat_rebuild(t_slidestat *x)
{
    x->E = x->E2 = 0;
    for (node *n = x->head; n; n = n->next)
    {
        x->val = n->val;
        E_add(x);
    }
    x->peak = x->E2;
}

/* The extremes a walk from the oldest value would find: both are NaN when
   the oldest is NaN (no comparison with it succeeds), otherwise the queue
   fronts.  Returns false, doing nothing, on an empty window. */
static bool slidestat_minmax(t_slidestat *x)
{
    if (!x->head)
        return false;
    if (std::isnan(x->head->val))
        x->MIN = x->MAX = x->head->val;
    else
    {
        x->MIN = slidestat_ring_front(&x->minima).val;
        x->MAX = slidestat_ring_front(&x->maxima).val;
    }
    return true;
}

static bool slidestat_calc(t_slidestat *x)
{
    return moments_calc(x, (long double)x->SIZE);
}

static void slidestat_empty(t_slidestat *x)
{
    node *n = x->head;
    while (n)
    {
        node *next = n->next;
        delete n;
        n = next;
    }
    x->head = nullptr;
    slidestat_ring_release(&x->minima);
    slidestat_ring_release(&x->maxima);
    x->nonfinite = 0;
}

/* A capacity from the creation argument, "size" or the right inlet:
   below 1 it becomes 1, above 2^24 it becomes 2^24, each with a console
   line.  A fraction stays (2.5 holds 3 values), and so does a NaN, under
   which the count no longer rises. */
static t_float slidestat_capacity(t_floatarg n)
{
    if (1 > n)
    {
        post("slidestat: buffer size set to minimum = 1");
        n = 1;
    }
    if (n > slidestat_maximum)
    {
        post("slidestat: buffer size set to maximum = 16777216");
        n = slidestat_maximum;
    }
    return n;
}

/* ------------------------------------------------------------ methods */

static void slidestat_float(t_slidestat *x, t_floatarg f)
{
    bool full = !(x->BUFF_SIZE > x->SIZE);
    t_float newsize = full ? x->SIZE : x->SIZE + 1;
    node *leaving = full ? x->head : nullptr;

        /* take every block this value needs before touching anything; a
           full window hands its oldest node on to the newest value */
    node *n = leaving ? leaving : new (std::nothrow) node;
    if (!n || !slidestat_ring_room(&x->minima, leaving) ||
        !slidestat_ring_room(&x->maxima, leaving))
    {
        if (!leaving)
            delete n;
        pd_error(x, "slidestat: out of memory, value ignored");
        return;
    }

    long double left = 0;
    if (leaving)
    {
        slidestat_unqueue(x, leaving);
        left = leaving->val;
        x->head = leaving->next;
    }
        /* the new value is added before the old one is subtracted */
    slidestat_append(x, n, f);
    slidestat_queue(x, n, f);
    if (leaving)
        slidestat_subtract(x, left);
    else if (full)
    {
            /* under a NaN capacity an empty window lets the value go
               again at once */
        slidestat_dropoldest(x);
    }
    x->SIZE = newsize;
    if (full && slidestat_lost(x))
        slidestat_rebuild(x);

    bool extremes = slidestat_minmax(x);
    bool summary = slidestat_calc(x);
    moments_send(x, moments_capture(x, true, extremes, summary));
}

static void slidestat_clear(t_slidestat *x)
{
    moments_report report = moments_reset(x);
    x->peak = 0;
    slidestat_empty(x);
    moments_send(x, report);
}

static void slidestat_bufsize(t_slidestat *x, t_floatarg n)
{
    x->BUFF_SIZE = n = slidestat_capacity(n);
    if (!(x->SIZE > n))
        return;
    int deleted = (int)(x->SIZE - n);
    for (int i = 0; i < deleted; i++)
    {
        slidestat_dropoldest(x);
        x->SIZE = x->SIZE - 1;
    }
    if (deleted > 0 && slidestat_lost(x))
        slidestat_rebuild(x);
    if (slidestat_minmax(x))
        moments_send(x, moments_capture(x, false, true, false));
}

static void slidestat_free(t_slidestat *x)
{
    slidestat_empty(x);
}

extern "C" __attribute__((visibility("default"))) void *slidestat_new(t_floatarg n)
{
    t_slidestat *x = (t_slidestat *)pd_new(slidestat_class);
    x->BUFF_SIZE = slidestat_capacity(n);
    moments_outlets(x);
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("size"));
    x->head = x->tail = nullptr;
    slidestat_clear(x);
    return x;
}

extern "C" __attribute__((visibility("default"))) void slidestat_setup(void)
{
    slidestat_class = class_new(gensym("slidestat"), (t_newmethod)slidestat_new,
        (t_method)slidestat_free, sizeof(t_slidestat), 0, A_DEFFLOAT, A_NULL);
    class_addbang(slidestat_class, slidestat_clear);
    class_addfloat(slidestat_class, slidestat_float);
    class_addmethod(slidestat_class, (t_method)slidestat_bufsize, gensym("size"),
        A_DEFFLOAT, A_NULL);
}
