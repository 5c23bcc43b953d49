/* slidestat: count, maximum, minimum, mean and population deviation of the
   most recent values, over a window whose capacity is the creation argument,
   a "size" message or a float on the right inlet.  A bang empties it.

   The held values are a linked list, oldest first, one heap block each
   (window.hpp, which also keeps the extremes).  Beside them are the exact
   sums of the finite values held (exact_sum.hpp) and how many infinities
   of each sign and NaNs are held.  Until a value leaves, E and E2 are
   running sums, one addition per value; from the first value that leaves
   until the next bang they are, after every message, what the values held
   give: the exact sums rounded once, or what the infinities and NaNs held
   make of them, so nothing that has left stays in them.  Every float
   message does a fixed amount of work whatever the window holds.

   Nodes that leave the window in numbers (a bang, a trim) are kept as
   spares: new values take them before asking for memory, and they go back
   to the allocator a few at a time, with later messages and at every
   scheduler tick, so no message pays for freeing a whole window.  A bang
   takes the same time on any window, and a trim follows the smaller of
   what goes and what stays. */

#include <cstdint>
#include <new>

#include "moments.hpp"
#include "precision.hpp"
#include "exact_sum.hpp"
#include "window.hpp"

/* The count is a t_float: in a float build beyond 2^24 it could no longer
   rise by one.  A double build keeps the same limit, so that a patch holds
   the same windows in either. */
static const t_float slidestat_maximum = 16777216;

/* Spares freed per scheduler tick, messages and the clock together: in a
   heap whose blocks lie in random order a free costs about 165 ns, and up
   to about 275 on a busy machine, so 256 of them take 42 to 71 us, 3 to 5%
   of a tick of 64 samples at 44.1 kHz (1.45 ms).  A window of 2^24 gives
   its memory back in 65536 ticks, about 95 s. */
static const uint32_t slidestat_release_per_tick = 256;
/* Spares a message frees, from what the tick's budget has left: a few,
   so that the message stays cheap. */
static const uint32_t slidestat_release_per_message = 2;
/* The scheduler's tick, in samples: the clock's unit. */
static const double slidestat_tick_samples = 64;

static t_class *slidestat_class;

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
    node *spare;        /* nodes no value holds, linked by next */
    uint32_t spares;
    uint32_t released;  /* spares freed since the clock last went off */
    bool releasing;     /* the clock is set */
    t_clock *release_clock;
} t_slidestat;

/* ------------------------------------------------------------ spares */

/* The chain first..last (count nodes, linked by next) becomes spares; the
   clock is set to start giving them back, half a tick on so that it goes
   off once a tick from then on whatever the rounding of the tick's
   length. */
static void slidestat_spare(t_slidestat *x, node *first, node *last, uint32_t count)
{
    last->next = x->spare;
    x->spare = first;
    x->spares += count;
    if (!x->releasing)
    {
        x->releasing = true;
        clock_delay(x->release_clock, 0.5);
    }
}

/* A node for a new value: a spare if there is one, else new memory (or
   null when there is none). */
static node *slidestat_node(t_slidestat *x)
{
    node *n = x->spare;
    if (!n)
        return new (std::nothrow) node;
    x->spare = n->next;
    x->spares--;
    return n;
}

static void slidestat_release(t_slidestat *x, uint32_t most)
{
    for (; most && x->spare; most--)
    {
        node *n = x->spare;
        x->spare = n->next;
        delete n;
        x->spares--;
        x->released++;
    }
}

/* The values the window can still take before it is full (none under a
   NaN capacity, where the count no longer rises). */
static uint32_t slidestat_room(const t_slidestat *x)
{
    if (!(x->BUFF_SIZE > x->SIZE))
        return 0;
    return (uint32_t)std::ceil(x->BUFF_SIZE) - (uint32_t)x->SIZE;
}

/* After a message, unless it has just made spares (it has done enough):
   a few of those the window could not refill. */
static void slidestat_release_some(t_slidestat *x)
{
        /* every float message comes here: without spares, nothing to
           work out */
    if (!x->spares || x->released >= slidestat_release_per_tick)
        return;
    uint32_t room = slidestat_room(x);
    if (x->spares <= room)
        return;
    uint32_t most = x->spares - room;
    if (most > slidestat_release_per_message)
        most = slidestat_release_per_message;
    if (most > slidestat_release_per_tick - x->released)
        most = slidestat_release_per_tick - x->released;
    slidestat_release(x, most);
}

/* At every tick while there are spares: what is left of the tick's budget,
   spares the window could still use included, so that memory goes back
   whether or not values come. */
static void slidestat_tick(t_slidestat *x)
{
    x->releasing = false;
    if (x->released < slidestat_release_per_tick)
        slidestat_release(x, slidestat_release_per_tick - x->released);
    x->released = 0;
    if (x->spares)
    {
        x->releasing = true;
        clock_delay(x->release_clock, 1);
    }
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

/* The oldest value leaves; its node becomes a spare. */
static void slidestat_dropoldest(t_slidestat *x)
{
    node *oldest = slidestat_unlink(x);
    slidestat_forget(x, oldest->val);
    slidestat_spare(x, oldest, oldest, 1);
}

/* Only the newest `kept` values stay, and more go than stay: what the
   kept ones need is made again from them in one walk back from the newest
   (the fold, the exact sums, the counts of those not finite), and the rest
   become spares in one piece. */
static void slidestat_keepnewest(t_slidestat *x, uint32_t kept)
{
    uint32_t gone = (uint32_t)x->SIZE - kept;
    slidestat_forgetsums(x);
    node *first = window_rebuild(&x->fold, x->tail, kept,
        [x](node *n) { slidestat_count(x, n->val, 1); });
    node *oldest = x->head, *last_gone = first->prev;
    x->val = last_gone->val;
    first->prev = nullptr;
    x->head = first;
    slidestat_spare(x, oldest, last_gone, gone);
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

static void slidestat_freechain(node *n)
{
    while (n)
    {
        node *next = n->next;
        delete n;
        n = next;
    }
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

        /* a full window hands its oldest node on to the newest value, so
           only a growing one needs a node, a spare or new memory, and
           takes it before anything changes */
    node *n = full && x->head ? x->head : slidestat_node(x);
    if (!n)
    {
        pd_error(x, "slidestat: out of memory, value ignored");
        return;
    }
    moments_control_word caller = moments_precision_enter();
    bool reused = n == x->head;
    t_float left = reused ? n->val : 0;
    if (reused)
        slidestat_unlink(x);
    slidestat_append(x, n, f);
    if (reused)
        slidestat_forget(x, left);
    else if (full)
            /* under a NaN capacity an empty window lets the value go
               again at once */
        slidestat_dropoldest(x);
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
    slidestat_release_some(x);
    moments_send(x, report);
}

/* The whole list becomes spares at once, whatever it holds. */
static void slidestat_clear(t_slidestat *x)
{
    uint32_t held = (uint32_t)x->SIZE;
    node *oldest = x->head, *newest = x->tail;
    moments_report report = moments_reset(x);
    slidestat_forgetall(x);
    if (oldest)
        slidestat_spare(x, oldest, newest, held);
    else
        slidestat_release_some(x);
    moments_send(x, report);
}

static void slidestat_bufsize(t_slidestat *x, t_floatarg n)
{
    x->BUFF_SIZE = n = slidestat_capacity(n);
    if (!(x->SIZE > n))
    {
        slidestat_release_some(x);
        return;
    }
    moments_control_word caller = moments_precision_enter();
        /* truncated: from 3 to 2.5 nothing goes; at least one value stays */
    uint32_t deleted = (uint32_t)(int)(x->SIZE - n);
    uint32_t kept = (uint32_t)x->SIZE - deleted;
    if (deleted > kept)
        slidestat_keepnewest(x, kept);
    else
        for (uint32_t i = 0; i < deleted; i++)
            slidestat_dropoldest(x);
    x->SIZE = (t_float)kept;
    if (deleted > 0)
    {
        x->departed = true;
        slidestat_settle(x);
    }
    moments_report report = moments_capture(x, false, slidestat_minmax(x), false);
    moments_precision_leave(caller, report);
    if (!deleted)
        slidestat_release_some(x);
    moments_send(x, report);
}

/* Deleting the box: every node, held or spare, one at a time (an edit,
   not a message of a performance, so it may take what the window holds). */
static void slidestat_free(t_slidestat *x)
{
    clock_free(x->release_clock);
    slidestat_freechain(x->head);
    slidestat_freechain(x->spare);
}

extern "C" __attribute__((visibility("default"))) void *slidestat_new(t_floatarg n)
{
    t_slidestat *x = (t_slidestat *)pd_new(slidestat_class);
    x->BUFF_SIZE = slidestat_capacity(n);
    moments_outlets(x);
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("size"));
    x->release_clock = clock_new(x, (t_method)slidestat_tick);
    clock_setunit(x->release_clock, slidestat_tick_samples, 1);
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
