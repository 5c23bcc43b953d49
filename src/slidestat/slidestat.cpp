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
   deletion) go at once to the pool of the box's Pd instance (pool.hpp),
   where the next window that needs a block of their size takes them
   again; what stays unused there goes back to the system later, off the
   scheduler's thread.  A window keeps only the block it is filling, and
   that only while it could fill it again.  A bang and a deletion take the
   same time on any window, and a trim follows the smaller of what goes and
   what stays. */

#include <cstdint>
#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

#include "moments.hpp"
#include "precision.hpp"
#include "exact_sum.hpp"
#include "window.hpp"
#include "pool.hpp"

/* The count is a t_float: in a float build beyond 2^24 it could no longer
   rise by one.  A double build keeps the same limit, so that a patch holds
   the same windows in either. */
static const t_float slidestat_maximum = 16777216;

/* The scheduler's tick, in samples: the unit of the pool's steps. */
static const double slidestat_tick_samples = 64;

static t_class *slidestat_class;

/* The free blocks of one Pd instance's boxes and the clock that gives them
   back: one per instance, as a multi-instance Pd (libpd) runs each
   instance's messages and clocks on that instance's thread, and made by
   the first box of each.  Where Pd lacks per-instance class data, it is
   found by a symbol bound to it: every instance has a symbol table of its
   own, so the same name is another symbol in each. */
typedef struct _slidestat_pool
{
    t_pd pd;
    t_clock *clock;
    double start;    /* Pd's logical time when the pool was made */
    bool soon;       /* the clock is set for the next tick */
    free_pool pool;
} t_slidestat_pool;

static t_class *slidestat_pool_class;

/* Pd 0.57's per-instance class data, found at run time so that the same
   file loads in the Pds before it; set once, at setup.  Elsewhere than on
   Windows the references are weak, null where the Pd has none: no dlsym,
   which newer C libraries give a version older ones lack. */
typedef void (*slidestat_setdata_fn)(t_class *, void *, void (*)(void *));
typedef void *(*slidestat_getdata_fn)(t_class *);
static slidestat_setdata_fn slidestat_setdata;
static slidestat_getdata_fn slidestat_getdata;
#ifndef _WIN32
extern "C" __attribute__((weak)) void class_setinstancedata(t_class *, void *, void (*)(void *));
extern "C" __attribute__((weak)) void *class_getinstancedata(t_class *);
#endif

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
    t_slidestat_pool *home;  /* its instance's pool */
} t_slidestat;

/* ------------------------------------------------------------ blocks */

/* Pd's logical time in ms since the pool was made. */
static double slidestat_now(t_slidestat_pool *h)
{
    return clock_gettimesince(h->start);
}

/* The clock set `ms` on, or at the next tick (64 samples) for none. */
static void slidestat_pool_wait(t_slidestat_pool *h, double ms)
{
    h->soon = !(ms > 0);
    if (ms > 0)
    {
        clock_setunit(h->clock, 1, 0);
        clock_delay(h->clock, ms);
    }
    else
    {
        clock_setunit(h->clock, slidestat_tick_samples, 1);
        clock_delay(h->clock, 1);
    }
}

/* Once the oldest free block may be due: what is due goes back (on the
   pool's own thread, or a step here), and the clock is set again while
   blocks wait. */
static void slidestat_pool_tick(t_slidestat_pool *h)
{
    double due = free_pool_tick(&h->pool, slidestat_now(h));
    h->soon = false;
    if (due >= 0)
        slidestat_pool_wait(h, due);
}

/* The instance is going (Pd 0.57 and later tell): everything its pool
   holds goes back, its mappings too.  Every box has gone before. */
static void slidestat_pool_free(void *data)
{
    t_slidestat_pool *h = (t_slidestat_pool *)data;
    clock_free(h->clock);
    free_pool_close(&h->pool);
    h->pool.~free_pool();
    pd_free(&h->pd);
}

/* The pool of the instance this runs in, made by its first box. */
static t_slidestat_pool *slidestat_home(void)
{
    t_symbol *name = nullptr;
    t_slidestat_pool *h;
    if (slidestat_getdata)
        h = (t_slidestat_pool *)slidestat_getdata(slidestat_class);
    else
    {
        name = gensym("#moments-slidestat-pool");
        h = (t_slidestat_pool *)pd_findbyclass(name, slidestat_pool_class);
    }
    if (h)
        return h;
    h = (t_slidestat_pool *)pd_new(slidestat_pool_class);
    new (&h->pool) free_pool;
    free_pool_init(&h->pool, sizeof(node), true);
    h->clock = clock_new(h, (t_method)slidestat_pool_tick);
    h->start = clock_getlogicaltime();
    h->soon = false;
    if (slidestat_setdata)
        slidestat_setdata(slidestat_class, h, slidestat_pool_free);
    else
        pd_bind(&h->pd, name);
    return h;
}

/* Blocks no window needs: in the pool at once, the clock set for the next
   tick (when it is not already), which sorts them a share at a time.  A
   clock set for then is left as it is: later messages do not put it off. */
static void slidestat_handover(t_slidestat *x, const pool_chain &chain)
{
    t_slidestat_pool *h = x->home;
    if (!chain.first)
        return;
    free_pool_put_chain(&h->pool, chain, slidestat_now(h));
    if (!h->soon)
        slidestat_pool_wait(h, 0);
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
    free_pool *from = &x->home->pool;
    return pool_take<node>(&x->pool, (uint32_t)x->SIZE, slidestat_room(x),
                           [from](uint32_t nodes) { return free_pool_take(from, nodes); });
}

/* After a message that may have changed what the window can still take:
   its free blocks beyond what it could fill again go, with `chain`. */
static void slidestat_keep(t_slidestat *x, pool_chain chain)
{
    pool_keep(&x->pool, slidestat_room(x), &chain);
    slidestat_handover(x, chain);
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

/* Every block goes to the pool at once, whatever the window holds: the
   refill takes them back from there in the sizes of a first fill, the
   ones handed over last first, so that a window reset over and over holds
   the same blocks. */
static void slidestat_clear(t_slidestat *x)
{
    pool_chain chain = {nullptr, nullptr};
    pool_hand_over(&x->pool, &chain);
    moments_report report = moments_reset(x);
    slidestat_forgetall(x);
    slidestat_handover(x, chain);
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

/* Deleting the box: its blocks go to the pool, its values unwalked. */
static void slidestat_free(t_slidestat *x)
{
    pool_chain chain = {nullptr, nullptr};
    pool_hand_over(&x->pool, &chain);
    slidestat_handover(x, chain);
}

extern "C" __attribute__((visibility("default"))) void *slidestat_new(t_floatarg n)
{
    t_slidestat *x = (t_slidestat *)pd_new(slidestat_class);
    x->BUFF_SIZE = slidestat_capacity(n);
    moments_outlets(x);
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("size"));
    pool_reset(&x->pool);
    x->home = slidestat_home();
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
    slidestat_pool_class = class_new(gensym("slidestat pool"), nullptr, nullptr,
        sizeof(t_slidestat_pool), CLASS_PD, A_NULL);
#ifdef _WIN32
    HMODULE pd = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCSTR)(void *)&class_new, &pd);
    if (pd)
    {
        slidestat_setdata = (slidestat_setdata_fn)(void *)GetProcAddress(pd, "class_setinstancedata");
        slidestat_getdata = (slidestat_getdata_fn)(void *)GetProcAddress(pd, "class_getinstancedata");
    }
#else
    slidestat_setdata = class_setinstancedata;
    slidestat_getdata = class_getinstancedata;
#endif
    if (!slidestat_setdata || !slidestat_getdata)
        slidestat_setdata = nullptr, slidestat_getdata = nullptr;
}
