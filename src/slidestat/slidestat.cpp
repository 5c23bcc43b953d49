/* slidestat: count, maximum, minimum, mean and population deviation of the
   most recent values, over a window whose capacity is the creation argument,
   a "size" message or a float on the right inlet.  A bang empties it.

   The held values are a linked list, oldest first, one heap block each
   (window.hpp, which also keeps the extremes).  E and E2 are running sums,
   one addition per value in and one subtraction per value out, and beside
   them the exact sums of the finite values held (exact_sum.hpp).  Every
   float message does a fixed amount of work whatever the window holds. */

#include <cstdint>
#include <new>

#include "moments.hpp"
#include "precision.hpp"
#include "exact_sum.hpp"
#include "window.hpp"

/* The count is a float: beyond 2^24 it could no longer rise by one. */
static const t_float slidestat_maximum = 16777216;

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
    /* the held values that are not finite, which the exact sums leave out:
       while there are any, E and E2 must stay the running sums */
    uint32_t nonfinite;
    exact_layout<t_float>::values sum;
    exact_layout<t_float>::squares squares;
    window_fold fold;
} t_slidestat;

/* ------------------------------------------------------------ the window */

/* Links n in as the newest value and adds it to the exact sums; the
   running sums are the caller's, which knows whether they will stand. */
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
    if (std::isfinite(f))
        exact_add(&x->sum, &x->squares, f, false);
    else
        x->nonfinite++;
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

/* Takes a value that has left the list out of the exact sums. */
static void slidestat_forget(t_slidestat *x, t_float left)
{
    x->val = left;
    if (std::isfinite(left))
        exact_add(&x->sum, &x->squares, left, true);
    else
        x->nonfinite--;
}

static void slidestat_dropoldest(t_slidestat *x)
{
    node *oldest = slidestat_unlink(x);
    t_float left = oldest->val;
    delete oldest;
    slidestat_forget(x, left);
    E_subtract(x);
}

/* After values have left: with every held value finite, E and E2 become
   the exact sums, rounded once, so nothing that has left (a huge value's
   rounding, an infinity, a NaN) stays in them.  While a value that is not
   finite is held they stay the running sums, which it governs anyway. */
static void slidestat_settle(t_slidestat *x)
{
    if (x->nonfinite)
        return;
    x->E = exact_round(&x->sum);
    x->E2 = exact_round(&x->squares);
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

static void slidestat_empty(t_slidestat *x)
{
    node *n = x->head;
    while (n)
    {
        node *next = n->next;
        delete n;
        n = next;
    }
    x->head = x->tail = nullptr;
    window_reset(&x->fold);
    x->nonfinite = 0;
    x->sum = exact_layout<t_float>::values();
    x->squares = exact_layout<t_float>::squares();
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
           only a growing one needs memory, and takes it before anything
           changes */
    node *n = full && x->head ? x->head : new (std::nothrow) node;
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
    if (full && !reused)
    {
            /* under a NaN capacity an empty window lets the value go
               again at once */
        E_add(x);
        slidestat_dropoldest(x);
    }
    else if (!full || x->nonfinite)
    {
            /* the running sums stand after this message (otherwise the
               exact ones replace them below): the new value is added
               before the old one is subtracted */
        x->val = f;
        E_add(x);
        if (reused)
        {
            x->val = left;
            E_subtract(x);
        }
    }
    x->SIZE = newsize;
    if (full)
        slidestat_settle(x);

    bool extremes = slidestat_minmax(x);
    bool summary = slidestat_calc(x);
    moments_report report = moments_capture(x, true, extremes, summary);
    moments_precision_leave(caller, report);
    moments_send(x, report);
}

static void slidestat_clear(t_slidestat *x)
{
    moments_report report = moments_reset(x);
    slidestat_empty(x);
    moments_send(x, report);
}

static void slidestat_bufsize(t_slidestat *x, t_floatarg n)
{
    x->BUFF_SIZE = n = slidestat_capacity(n);
    if (!(x->SIZE > n))
        return;
    moments_control_word caller = moments_precision_enter();
    int deleted = (int)(x->SIZE - n);
    for (int i = 0; i < deleted; i++)
    {
        slidestat_dropoldest(x);
        x->SIZE = x->SIZE - 1;
    }
    if (deleted > 0)
        slidestat_settle(x);
    moments_report report = moments_capture(x, false, slidestat_minmax(x), false);
    moments_precision_leave(caller, report);
    moments_send(x, report);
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
