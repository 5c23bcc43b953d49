// The float of the Pd the tests stand in for: t_float, a double where they
// are built with PD_FLOATSIZE=64 like the externals they load.
#pragma once

#if defined(PD_FLOATSIZE) && PD_FLOATSIZE == 64
typedef double pd_value;
#else
typedef float pd_value;
#endif
