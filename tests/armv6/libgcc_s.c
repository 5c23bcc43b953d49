/* A stand-in for libgcc_s.so.1 (and, as an archive, libgcc.a) in the ARMv6
   test root: the run-time helpers an ARMv6 compiler calls where the
   processor has no instruction (integer division, 64-bit integers to and
   from floating point), and the unwinder's personality routines that
   exception tables name.  Debian's libgcc for armhf is ARMv7 Thumb-2 code,
   which an ARM1176 cannot run.  Every helper is written without the
   operation it stands for, so that the compiler does not call it back.
   Another helper is one more function here; run-time names follow the ARM
   EABI (the run-time ABI, "RTABI"). */

typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;

#define EXPORT __attribute__((visibility("default")))
/* the EABI helpers take and return floating point in core registers, as
   without a floating-point unit, whatever the ABI of their callers */
#ifdef __arm__
#define EABI_FLOAT EXPORT __attribute__((pcs("aapcs")))
#else
#define EABI_FLOAT EXPORT
#endif

static int leading_zeros64(u64 v)
{
    return (v >> 32) ? __builtin_clz((u32)(v >> 32)) : 32 + __builtin_clz((u32)v);
}

/* quotient and remainder, one bit at a time from the dividend's highest */
static u64 udivmod64(u64 n, u64 d, u64 *rem)
{
    u64 q = 0, r = 0;
    if (d == 0) {
        *rem = n;
        return ~0ull;
    }
    if (n < d) {
        *rem = n;
        return 0;
    }
    for (int bit = 63 - leading_zeros64(n); bit >= 0; bit--) {
        r = (r << 1) | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= 1ull << bit;
        }
    }
    *rem = r;
    return q;
}

static u32 udivmod32(u32 n, u32 d, u32 *rem)
{
    u64 r, q = udivmod64(n, d, &r);
    *rem = (u32)r;
    return (u32)q;
}

/* C's truncating division: the quotient's sign from both, the remainder's
   from the dividend (INT_MIN / -1 wraps) */
EXPORT u64 moments_sdivmod64(s64 n, s64 d, s64 *rem)
{
    u64 un = n < 0 ? -(u64)n : (u64)n, ud = d < 0 ? -(u64)d : (u64)d, ur;
    u64 q = udivmod64(un, ud, &ur);
    *rem = n < 0 ? (s64)-ur : (s64)ur;
    return (n < 0) != (d < 0) ? -q : q;
}

EXPORT u64 moments_udivmod64(u64 n, u64 d, u64 *rem) { return udivmod64(n, d, rem); }

EXPORT u32 __aeabi_uidiv(u32 n, u32 d)
{
    u32 r;
    return udivmod32(n, d, &r);
}

EXPORT s32 __aeabi_idiv(s32 n, s32 d)
{
    u32 r, q = udivmod32(n < 0 ? -(u32)n : (u32)n, d < 0 ? -(u32)d : (u32)d, &r);
    return (s32)((n < 0) != (d < 0) ? -q : q);
}

/* {quotient, remainder} in r0 and r1: a 64-bit result, the quotient low */
EXPORT u64 __aeabi_uidivmod(u32 n, u32 d)
{
    u32 r, q = udivmod32(n, d, &r);
    return (u64)r << 32 | q;
}

EXPORT u64 __aeabi_idivmod(s32 n, s32 d)
{
    u32 r, q = udivmod32(n < 0 ? -(u32)n : (u32)n, d < 0 ? -(u32)d : (u32)d, &r);
    if ((n < 0) != (d < 0))
        q = -q;
    if (n < 0)
        r = -r;
    return (u64)r << 32 | q;
}

/* {quotient, remainder} in r0-r1 and r2-r3, which C cannot return: the
   remainder comes back through the stack */
#define DIVMOD64(name, core) \
    __asm__(".text\n.arm\n.align 2\n.global " #name "\n.type " #name ", %function\n" \
            #name ":\n" \
            "\tpush {r4, lr}\n" \
            "\tsub sp, sp, #16\n" \
            "\tadd r4, sp, #8\n" \
            "\tstr r4, [sp]\n" \
            "\tbl " #core "\n" \
            "\tldr r2, [sp, #8]\n" \
            "\tldr r3, [sp, #12]\n" \
            "\tadd sp, sp, #16\n" \
            "\tpop {r4, pc}\n" \
            ".size " #name ", . - " #name "\n")
#ifdef __arm__
DIVMOD64(__aeabi_uldivmod, moments_udivmod64);
DIVMOD64(__aeabi_ldivmod, moments_sdivmod64);
#endif

/* 64-bit integers to double: the high half scaled (exact) plus the low half,
   one rounding */
EABI_FLOAT double __aeabi_ul2d(u64 v)
{
    return (double)(u32)(v >> 32) * 4294967296.0 + (double)(u32)v;
}

EABI_FLOAT double __aeabi_l2d(s64 v)
{
    return v < 0 ? -__aeabi_ul2d(-(u64)v) : __aeabi_ul2d((u64)v);
}

static float power_of_two(int k)
{
    union { u32 bits; float f; } p = { (u32)(127 + k) << 23 };
    return p.f;
}

/* to float: the 32 highest bits, with the lowest set if any bit below them
   is (that is enough to round to 24 bits right), then scaled back exactly */
EABI_FLOAT float __aeabi_ul2f(u64 v)
{
    if (!(v >> 32))
        return (float)(u32)v;
    int drop = 32 - __builtin_clz((u32)(v >> 32));
    u32 kept = (u32)(v >> drop) | ((v << (64 - drop)) != 0);
    return (float)kept * power_of_two(drop);
}

EABI_FLOAT float __aeabi_l2f(s64 v)
{
    return v < 0 ? -__aeabi_ul2f(-(u64)v) : __aeabi_ul2f((u64)v);
}

/* double to 64-bit integers, toward zero; out of range saturates, NaN is 0 */
EABI_FLOAT u64 __aeabi_d2ulz(double x)
{
    if (!(x >= 1.0))
        return 0;
    if (x >= 18446744073709551616.0)
        return ~0ull;
    u32 high = (u32)(x * (1.0 / 4294967296.0));
    u32 low = (u32)(x - (double)high * 4294967296.0);
    return (u64)high << 32 | low;
}

EABI_FLOAT s64 __aeabi_d2lz(double x)
{
    if (x != x)
        return 0;
    if (x >= 9223372036854775808.0)
        return (s64)(~0ull >> 1);
    if (x <= -9223372036854775808.0)
        return (s64)(1ull << 63);
    return x < 0 ? (s64)-__aeabi_d2ulz(-x) : (s64)__aeabi_d2ulz(x);
}

EABI_FLOAT u64 __aeabi_f2ulz(float x) { return __aeabi_d2ulz(x); }
EABI_FLOAT s64 __aeabi_f2lz(float x) { return __aeabi_d2lz(x); }

/* x to a whole power, by squaring (what pow(x, n) becomes in Pd, which is
   built with its compiler's fast floating-point option) */
EXPORT double __powidf2(double x, int n)
{
    double r = 1;
    for (unsigned m = n < 0 ? -(unsigned)n : (unsigned)n; m; m >>= 1, x *= x)
        if (m & 1)
            r *= x;
    return n < 0 ? 1 / r : r;
}

EXPORT float __powisf2(float x, int n) { return (float)__powidf2(x, n); }

/* complex multiplication (C's Annex G): the product, and where it comes out
   NaN from infinite factors, the infinity it stands for */
static int is_nan(double x) { return x != x; }
static int is_inf(double x) { return !is_nan(x) && is_nan(x - x); }
static double copy_sign(double x, double y) { return (x < 0 || (x == 0 && 1 / x < 0)) != (y < 0 || (y == 0 && 1 / y < 0)) ? -x : x; }
static double box(double x) { return is_inf(x) ? copy_sign(1.0, x) : copy_sign(0.0, x); }

EXPORT _Complex double __muldc3(double a, double b, double c, double d)
{
    double ac = a * c, bd = b * d, ad = a * d, bc = b * c;
    double re = ac - bd, im = ad + bc;
    if (is_nan(re) && is_nan(im)) {
        int recalc = 0;
        if (is_inf(a) || is_inf(b)) {
            a = box(a), b = box(b);
            if (is_nan(c)) c = copy_sign(0.0, c);
            if (is_nan(d)) d = copy_sign(0.0, d);
            recalc = 1;
        }
        if (is_inf(c) || is_inf(d)) {
            c = box(c), d = box(d);
            if (is_nan(a)) a = copy_sign(0.0, a);
            if (is_nan(b)) b = copy_sign(0.0, b);
            recalc = 1;
        }
        if (!recalc && (is_inf(ac) || is_inf(bd) || is_inf(ad) || is_inf(bc))) {
            if (is_nan(a)) a = copy_sign(0.0, a);
            if (is_nan(b)) b = copy_sign(0.0, b);
            if (is_nan(c)) c = copy_sign(0.0, c);
            if (is_nan(d)) d = copy_sign(0.0, d);
            recalc = 1;
        }
        if (recalc) {
            re = __builtin_inf() * (a * c - b * d);
            im = __builtin_inf() * (a * d + b * c);
        }
    }
    _Complex double z;
    __real__ z = re;
    __imag__ z = im;
    return z;
}

EXPORT _Complex float __mulsc3(float a, float b, float c, float d)
{
    _Complex double z = __muldc3(a, b, c, d);
    _Complex float w;
    __real__ w = (float)__real__ z;
    __imag__ w = (float)__imag__ z;
    return w;
}

/* The personality routines the exception tables of C++ code name.  Nothing
   unwinds through the externals (they throw nothing and catch nothing), so
   each answers that it cannot: _URC_FAILURE. */
EXPORT int __aeabi_unwind_cpp_pr0(int state, void *exception, void *context)
{
    (void)state, (void)exception, (void)context;
    return 9;
}
EXPORT int __aeabi_unwind_cpp_pr1(int state, void *exception, void *context)
{
    return __aeabi_unwind_cpp_pr0(state, exception, context);
}
EXPORT int __aeabi_unwind_cpp_pr2(int state, void *exception, void *context)
{
    return __aeabi_unwind_cpp_pr0(state, exception, context);
}
