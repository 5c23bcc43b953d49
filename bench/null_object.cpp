/* bench_null: the cheapest object with the same face as runstat: a float
   in, five floats out, no work.  Timed through the stand-in host it gives
   the host's own share of a message (the dispatch and five outlet calls),
   to take off the externals' figures. */

#include "m_pd.h"

static t_class *bench_null_class;

typedef struct _bench_null
{
    t_object x_obj;
    t_outlet *out[5];
} t_bench_null;

static void bench_null_float(t_bench_null *x, t_floatarg f)
{
    for (int i = 4; i >= 0; i--)
        outlet_float(x->out[i], f);
}

extern "C" __attribute__((visibility("default"))) void *bench_null_new(void)
{
    t_bench_null *x = (t_bench_null *)pd_new(bench_null_class);
    for (int i = 0; i < 5; i++)
        x->out[i] = outlet_new(&x->x_obj, gensym("float"));
    return x;
}

extern "C" __attribute__((visibility("default"))) void bench_null_setup(void)
{
    bench_null_class = class_new(gensym("bench_null"), (t_newmethod)bench_null_new,
        0, sizeof(t_bench_null), 0, A_NULL);
    class_addfloat(bench_null_class, bench_null_float);
}
