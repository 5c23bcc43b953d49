/* slidestat: count, maximum, minimum, mean and population deviation of the
   most recent values, over a window whose capacity is the creation argument,
   a "size" message or a float on the right inlet.  A bang empties it.

   The held values are a linked list, oldest first, in nodes of blocks the
   window allocates (blocks.hpp; window.hpp keeps the extremes).  Beside them are the exact
   sums of the finite values held (exact_sum.hpp) and how many infinities
   of each sign and NaNs are held.  Until a value leaves, E and E2 are
   running sums, one addition per value; from the first value that leaves
   until the next bang they are, after every message, what the values held
   give: the exact sums rounded once, or what the infinities and NaNs held
   make of them, so nothing that has left stays in them.  Every float
   message does a fixed amount of work whatever the window holds.

   Blocks that no value needs any more (after a bang, a trim, the box's
   deletion) go to one queue for every box of the class, which one clock
   gives back a step at a time, once a tick (release.hpp): no message pays
   for freeing a window, and no tick for more than a step, however many
   boxes dropped values in it.  A window keeps only the block it is
   filling, and that only while it could fill it again.  A bang and a
   deletion take the same time on any window, and a trim follows the
   smaller of what goes and what stays. */

#include <cstdint>
#include <new>

#include "moments.hpp"
#include "precision.hpp"
#include "exact_sum.hpp"
#include "window.hpp"
#include "release.hpp"

/* The count is a t_float: in a float build beyond 2^24 it could no longer
   rise by one.  A double build keeps the same limit, so that a patch holds
   the same windows in either. */
static const t_float slidestat_maximum = 16777216;

/* The scheduler's tick, in samples: the release clock's unit. */
static const double slidestat_tick_samples = 64;

static t_class *slidestat_class;

/* The blocks every box has handed over and the one clock that gives them
   back: state of the file, not of a box, as it is the class's (Pd loads
   this file once, and runs every box of it in its scheduler's thread), so
   that a tick pays for one step however many boxes dropped values. */
static release_queue slidestat_released;
static t_clock *slidestat_release_clock;

typedef struct _slidestat
{
    t_object x_obj;
    t_outlet *out_a;
    t_outlet *out_err;
    t_outlet *out_min;
    t_outlet *out_max;
    t_outlet *out_size;
    extended AVG;
    extended ERR;
    extended MIN;
    extended MAX;
    t_float SIZE;
    t_float BUFF_SIZE;
    node *head;
    node *tail;
    extended val;
    extended E2;
    extended E;
    /* the held values the exact sums leave out, by kind */
    uint32_t positive_infinities;
    uint32_t negative_infinities;
    uint32_t nans;
    bool departed;  /* a value has left since the last bang */
    exact_layout<t_float>::values sum;
    exact_layout<t_float>::squares squares;
    window_fold fold;
    node_pool pool;
} t_slidestat;

/* ------------------------------------------------------------ blocks */

/* Blocks no window needs join the queue; the first to an empty queue sets
   the clock, half a tick on so that it goes off once a tick from then on
   whatever the rounding of the tick's length.  A set clock is left as it
   is: later messages must not put it off. */
static void slidestat_handover(const pool_chain &chain)
{
    if (release_add(&slidestat_released, chain))
        clock_delay(slidestat_release_clock, 0.5);
}

/* Once a tick while blocks wait: one step of giving them back. */
static void slidestat_tick(void *)
{
    if (release_step(&slidestat_released))
        clock_delay(slidestat_release_clock, 1);
}

/* The values the window can still take before it is full (none under a
   NaN capacity, where the count no longer rises). */
static uint32_t slidestat_room(const t_slidestat *x)
{
    if (!(x->BUFF_SIZE > x->SIZE))
        return 0;
    return (uint32_t)std::ceil(x->BUFF_SIZE) - (uint32_t)x->SIZE;
}

/* A node for a new value, or null when no memory can be had. */
static node *slidestat_node(t_slidestat *x)
{
    return pool_take<node>(&x->pool, (uint32_t)x->SIZE, slidestat_room(x));
}

/* After a message that may have changed what the window can still take:
   its free blocks beyond what it could fill again go, with `chain`. */
static void slidestat_keep(t_slidestat *x, pool_chain chain)
{
    pool_keep(&x->pool, slidestat_room(x), &chain);
    slidestat_handover(chain);
}

/* ------------------------------------------------------------ the window */

/* A value joins (step 1) or leaves (step -1) what is held beside the
   list: the exact sums, or the count of its kind. */
static void slidestat_count(t_slidestat *x, t_float f, int step)
{
    if (std::isfinite(f))
        exact_add(&x->sum, &x->squares, f, step < 0);
    else if (std::isnan(f))
        x->nans += step;
    else if (f > 0)
        x->positive_infinities += step;
    else
        x->negative_infinities += step;
}

/* Links n in as the newest value and counts it; the running sums are the
   caller's, which knows whether they will stand. */
static void slidestat_append(t_slidestat *x, node *n, t_float f)
{
    x->val = n->val = f;
    n->next = nullptr;
    n->prev = x->tail;
    if (x->head)
        x->tail->next = n;
    else
        x->head = n;
    x->tail = n;
    window_pushed(&x->fold, n, x->head);
    slidestat_count(x, f, 1);
}

/* Unlinks the oldest node and returns it. */
static node *slidestat_unlink(t_slidestat *x)
{
    node *oldest = x->head;
    x->head = oldest->next;
    if (x->head)
        x->head->prev = nullptr;
    else
        x->tail = nullptr;
    window_popped(&x->fold, x->head, x->tail);
    return oldest;
}

/* Takes a value that has left the list out of what is held beside it. */
static void slidestat_forget(t_slidestat *x, t_float left)
{
    x->val = left;
    slidestat_count(x, left, -1);
}

/* The exact sums and the counts of values they leave out, of no value. */
static void slidestat_forgetsums(t_slidestat *x)
{
    x->positive_infinities = x->negative_infinities = x->nans = 0;
    x->sum = exact_layout<t_float>::values();
    x->squares = exact_layout<t_float>::squares();
}

/* The oldest value leaves; a block it leaves free joins `out`. */
static void slidestat_dropoldest(t_slidestat *x, pool_chain *out)
{
    node *oldest = slidestat_unlink(x);
    slidestat_forget(x, oldest->val);
    pool_drop(&x->pool, oldest, out);
}

/* Only the newest `kept` values stay, and more go than stay: what the
   kept ones need is made again from them in one walk back from the newest
   (the fold, the exact sums, the counts of those not finite, the blocks
   they lie in), and every other block joins `out`, unwalked. */
static void slidestat_keepnewest(t_slidestat *x, uint32_t kept, pool_chain *out)
{
    node_pool survivors;
    pool_trim(&survivors);
    slidestat_forgetsums(x);
    node *first = window_rebuild(&x->fold, x->tail, kept, [x, &survivors](node *n) {
        slidestat_count(x, n->val, 1);
        pool_survive(&x->pool, &survivors, n);
    });
    x->val = first->prev->val;
    first->prev = nullptr;
    x->head = first;
    pool_trimmed(&x->pool, &survivors, out);
}

/* E and E2 as the values held give them, once a value has left: with
   every held value finite the exact sums rounded once, so nothing that has
   left (a huge value's rounding, an infinity, a NaN) stays in them;
   otherwise what running sums of the values held would be, whatever their
   order: a NaN held, or infinities of both signs in E, make a NaN, an
   infinity of one sign makes E that infinity and E2 +inf. */
static void slidestat_settle(t_slidestat *x)
{
    const extended inf = extended_from_bits<extended>(0x7fff, (uint64_t)1 << 63);
    if (x->nans)
        x->E = x->E2 = inf - inf;
    else if (x->positive_infinities || x->negative_infinities)
    {
        x->E2 = inf;
        if (!x->negative_infinities)
            x->E = inf;
        else if (!x->positive_infinities)
            x->E = -inf;
        else
            x->E = inf - inf;
    }
    else
    {
        x->E = exact_round(&x->sum);
        x->E2 = exact_round(&x->squares);
    }
}

/* The extremes a walk from the oldest value would find: both are NaN when
   the oldest is NaN (no comparison with it succeeds), otherwise the fold.
   Returns false, doing nothing, on an empty window. */
static bool slidestat_minmax(t_slidestat *x)
{
    if (!x->head)
        return false;
    if (std::isnan(x->head->val))
        x->MIN = x->MAX = x->head->val;
    else
    {
        extent e = window_extent(&x->fold, x->head);
        x->MIN = e.min;
        x->MAX = e.max;
    }
    return true;
}

static bool slidestat_calc(t_slidestat *x)
{
    return moments_calc(x, (extended)x->SIZE);
}

/* Nothing held: what the fold and the exact sums start from. */
static void slidestat_forgetall(t_slidestat *x)
{
    x->head = x->tail = nullptr;
    x->departed = false;
    window_reset(&x->fold);
    slidestat_forgetsums(x);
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

        /* an empty window under a NaN capacity can take no value: it
           answers with its count alone and changes nothing, not the sums
           and not whether a value has left, so it needs no memory */
    if (full && !x->head)
    {
        moments_report report = moments_capture(x, true, false, false);
        moments_send(x, report);
        return;
    }
        /* a full window hands its oldest node on to the newest value, so
           only a growing one needs a node, from its block or a new one,
           and takes it before anything changes */
    node *n = full ? x->head : slidestat_node(x);
    if (!n)
    {
        pd_error(x, "slidestat: out of memory, value ignored");
        return;
    }
    moments_control_word caller = moments_precision_enter();
    t_float left = full ? n->val : 0;
    if (full)
        slidestat_unlink(x);
    slidestat_append(x, n, f);
    if (full)
        slidestat_forget(x, left);
    x->SIZE = newsize;
    x->departed = x->departed || full;
    if (x->departed)
        slidestat_settle(x);
    else
    {
        x->val = f;
        E_add(x);
    }

    bool extremes = slidestat_minmax(x);
    bool summary = slidestat_calc(x);
    moments_report report = moments_capture(x, true, extremes, summary);
    moments_precision_leave(caller, report);
    moments_send(x, report);
}

/* Every block but the current one goes at once, whatever the window
   holds; the current one too if the window could not fill it again. */
static void slidestat_clear(t_slidestat *x)
{
    pool_chain chain = {nullptr, nullptr};
    if (x->head)
        pool_empty(&x->pool, &chain);
    moments_report report = moments_reset(x);
    slidestat_forgetall(x);
    slidestat_keep(x, chain);
    moments_send(x, report);
}

static void slidestat_bufsize(t_slidestat *x, t_floatarg n)
{
    x->BUFF_SIZE = n = slidestat_capacity(n);
    pool_chain chain = {nullptr, nullptr};
    if (!(x->SIZE > n))
    {
        slidestat_keep(x, chain);
        return;
    }
    moments_control_word caller = moments_precision_enter();
        /* the window keeps the capacity rounded up (from 3 to 2.5 nothing
           goes), counted in whole numbers: the difference taken in t_float
           would round (20 - 1.0000001 is 19 in single precision) */
    uint32_t kept = (uint32_t)std::ceil(n);
    uint32_t deleted = (uint32_t)x->SIZE - kept;
    if (deleted > kept)
        slidestat_keepnewest(x, kept, &chain);
    else
        for (uint32_t i = 0; i < deleted; i++)
            slidestat_dropoldest(x, &chain);
    x->SIZE = (t_float)kept;
    if (deleted > 0)
    {
        x->departed = true;
        slidestat_settle(x);
    }
    moments_report report = moments_capture(x, false, slidestat_minmax(x), false);
    moments_precision_leave(caller, report);
    slidestat_keep(x, chain);
    moments_send(x, report);
}

/* Deleting the box: its blocks join the queue in one piece, its values
   unwalked. */
static void slidestat_free(t_slidestat *x)
{
    pool_chain chain = {nullptr, nullptr};
    pool_hand_over(&x->pool, &chain);
    slidestat_handover(chain);
}

extern "C" __attribute__((visibility("default"))) void *slidestat_new(t_floatarg n)
{
    t_slidestat *x = (t_slidestat *)pd_new(slidestat_class);
    x->BUFF_SIZE = slidestat_capacity(n);
    moments_outlets(x);
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("size"));
    pool_reset(&x->pool);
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
    slidestat_release_clock = clock_new(&slidestat_released, (t_method)slidestat_tick);
    clock_setunit(slidestat_release_clock, slidestat_tick_samples, 1);
}
