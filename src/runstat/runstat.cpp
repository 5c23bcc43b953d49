/* runstat: count, maximum, minimum, mean and population deviation of every
   float received since creation or the last bang or "clear". */

#include <cstdint>

#include "moments.hpp"
#include "precision.hpp"

static t_class *runstat_class;

typedef struct _runstat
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
    /* SIZE is a float and stops rising at 2^24; this is the exact count.
       SIZE is this rounded to nearest, and the mean and deviation divide by
       this, so a long stream keeps its mean. */
    uint64_t count;
    extended val;
    extended E2;
    extended E;
} t_runstat;

static void runstat_minmax(t_runstat *x)
{
    if (x->count == 1)
        x->MIN = x->MAX = x->val;
    else if (x->MIN > x->val)
        x->MIN = x->val;
    else if (x->MAX < x->val)
        x->MAX = x->val;
}

static bool runstat_calc(t_runstat *x)
{
    return moments_calc(x, (extended)x->count);
}

static void runstat_clear(t_runstat *x)
{
    moments_report report = moments_reset(x);
    x->count = 0;
    moments_send(x, report);
}

static void runstat_float(t_runstat *x, t_floatarg f)
{
    moments_control_word caller = moments_precision_enter();
    x->val = f;
    E_add(x);
    x->count++;
    x->SIZE = (t_float)x->count;
    runstat_minmax(x);
    bool summary = runstat_calc(x);
    moments_report report = moments_capture(x, true, true, summary);
    moments_precision_leave(caller, report);
    moments_send(x, report);
}

static void runstat_free(t_runstat *)
{
}

extern "C" __attribute__((visibility("default"))) void *runstat_new(void)
{
    t_runstat *x = (t_runstat *)pd_new(runstat_class);
    moments_outlets(x);
    runstat_clear(x);
    return x;
}

extern "C" __attribute__((visibility("default"))) void runstat_setup(void)
{
    runstat_class = class_new(gensym("runstat"), (t_newmethod)runstat_new,
        (t_method)runstat_free, sizeof(t_runstat), 0, A_NULL);
    class_addfloat(runstat_class, runstat_float);
    class_addbang(runstat_class, runstat_clear);
    class_addmethod(runstat_class, (t_method)runstat_clear, gensym("clear"),
        A_NULL);
}
