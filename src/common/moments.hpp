/* moments: the statistics core shared by runstat and slidestat.

   Small templates over any record that carries the statistics fields
   (AVG, ERR, MIN, MAX, SIZE, val, E2, E) and the five outlets (out_a,
   out_err, out_min, out_max, out_size).  The core declares no record of its
   own: each object keeps its fields in its own struct, in its own order.

   All arithmetic is done in extended, the x87 80-bit format (extended.hpp),
   so sums of widened floats and their squares stay exact for as long as
   possible.
   Build it with strict IEEE semantics only: options that let the compiler
   assume no NaN or reassociate additions would drop the NaN guards and
   reorder the sums. */

#ifndef MOMENTS_HPP
#define MOMENTS_HPP

#include <cfloat>
#include <cmath>

#include "m_pd.h"
#include "extended.hpp"

/* What one message sends, captured after every field is up to date.  The
   outlets fire from this copy only, so a message that comes back through a
   feedback connection while we are sending finds a consistent object, and
   what it changes cannot alter the values still to be sent here. */
struct moments_report
{
    bool has_count;
    bool has_extremes;
    bool has_summary;
    t_float count;
    t_float max;
    t_float min;
    t_float mean;
    t_float deviation;
};

template <typename T>
inline void E_add(T *x)
{
    x->E2 = x->E2 + x->val * x->val;
    x->E = x->E + x->val;
}

/* The square root of a variance, taken in double.  Values near the ends
   of the double range have a variance beyond it (1e300 and 1 give about
   1e599), which as a double would be inf or 0.  Such a variance is scaled
   by an even power of two first, exactly, so it rounds to the double it
   would be with an unbounded exponent, and the root is scaled back by half
   that power: the deviation the same formula gives without the overflow.
   Within the double's normal range nothing changes, and a float's
   variance never leaves it. */
inline extended moments_root(extended variance)
{
        /* a variance that rounding drove below zero, or a NaN, gives 0:
           a tiny negative one would round to -0 as a double and give -0 */
    if (!(variance > 0))
        return 0;
    const double step = 0x1p1000, root_step = 0x1p500;
    extended scale = 1;
    if (extended_isfinite(variance))
    {
        for (; variance > (extended)DBL_MAX; scale *= root_step)
            variance /= step;
        for (; variance > 0 && variance < (extended)DBL_MIN; scale /= root_step)
            variance *= step;
    }
    return std::sqrt((double)variance) * scale;
}

/* The summary calculation.  n is the number of values held, exactly: for
   slidestat that is SIZE itself, for runstat the integer count it keeps
   beside SIZE once SIZE can no longer represent it.  Returns false, having
   computed nothing, when fewer than one value is held (also for a NaN n). */
template <typename T>
inline bool moments_calc(T *x, extended n)
{
    if (!(n >= 1))
        return false;
    x->AVG = x->E / n;
    if (n == 1)
        x->ERR = 0;
    else
    {
        /* in this order: E*E, over n, from E2, over n; then the root in
           double, as the deviation is only ever sent as a float */
        extended variance = (x->E2 - x->E * x->E / n) / n;
        x->ERR = moments_root(variance);
    }
    /* a NaN sum gives no mean, which goes out as 0.  Infinities pass. */
    if (extended_isnan(x->AVG))
        x->AVG = 0;
    return true;
}

/* The part of the reset both objects share.  Returns what it sends: one 0
   on the count outlet if anything was held, nothing otherwise.  val keeps
   its value. */
template <typename T>
inline moments_report moments_reset(T *x)
{
    moments_report report = {};
    report.has_count = x->SIZE > 0;
    report.count = 0;
    x->E = x->E2 = x->AVG = x->ERR = x->MIN = x->MAX = 0;
    x->SIZE = 0;
    return report;
}

/* Capture the current fields for sending: each group only when the caller
   says it was brought up to date for this message. */
template <typename T>
inline moments_report moments_capture(const T *x, bool count, bool extremes,
    bool summary)
{
    moments_report report = {};
    report.has_count = count;
    report.count = x->SIZE;
    report.has_extremes = extremes;
    report.max = (t_float)x->MAX;
    report.min = (t_float)x->MIN;
    report.has_summary = summary;
    report.mean = (t_float)x->AVG;
    report.deviation = (t_float)x->ERR;
    return report;
}

/* The only way results leave either object: count (outlet 4), maximum (3),
   minimum (2), mean (0), deviation (1).  Reads nothing but the report, so
   it is safe however the outlets are wired back into x. */
template <typename T>
inline void moments_send(const T *x, const moments_report &report)
{
    if (report.has_count)
        outlet_float(x->out_size, report.count);
    if (report.has_extremes)
    {
        outlet_float(x->out_max, report.max);
        outlet_float(x->out_min, report.min);
    }
    if (report.has_summary)
    {
        outlet_float(x->out_a, report.mean);
        outlet_float(x->out_err, report.deviation);
    }
}

/* The five float outlets, left to right: mean, deviation, minimum,
   maximum, count. */
template <typename T>
inline void moments_outlets(T *x)
{
    t_symbol *float_selector = gensym("float");
    x->out_a = outlet_new(&x->x_obj, float_selector);
    x->out_err = outlet_new(&x->x_obj, float_selector);
    x->out_min = outlet_new(&x->x_obj, float_selector);
    x->out_max = outlet_new(&x->x_obj, float_selector);
    x->out_size = outlet_new(&x->x_obj, float_selector);
}

#endif
