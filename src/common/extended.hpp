/* extended: the x87 80-bit number, in hardware where there is one and in
   software elsewhere, with the same results bit for bit.

   The statistics sum widened floats and their squares in the x87 format
   (64-bit significand with an explicit integer bit, 15-bit exponent biased
   by 16383), rounding to nearest even at 64-bit precision.  soft_extended
   computes exactly that on any machine: the four operations, comparisons,
   conversions from floats and integers and to float and double, with the
   x87's infinities, denormals and NaN rules:
   - a NaN operand passes on, quieted; of two NaNs the larger significand
     wins, and of equal significands the positive one;
   - an invalid operation (inf - inf, 0 * inf, 0 / 0, inf / inf) and any
     operand the x87 does not support (an unnormal, a pseudo-NaN or
     pseudo-infinity) give the default NaN: negative, significand
     0xC000000000000000;
   - a result too small for a normal is rounded once, at the precision of
     the denormal it becomes; one too large is an infinity;
   - a pseudo-denormal operand (exponent field 0, integer bit set) counts
     as the normal of the same value.

   `extended` is long double where that is the x87 format, unless
   MOMENTS_SOFT_EXTENDED is defined, and soft_extended otherwise.  The free
   functions below exist for both, so code written against `extended` reads
   the same on every machine. */

#ifndef MOMENTS_EXTENDED_HPP
#define MOMENTS_EXTENDED_HPP

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#if (defined(__i386__) || defined(__x86_64__)) && LDBL_MANT_DIG == 64
#define MOMENTS_X87_LONG_DOUBLE 1
#endif

/* 128-bit helpers; the portable forms are used where the compiler has no
   128-bit integer (32-bit ARM) and can be chosen anywhere, for testing,
   with MOMENTS_EXTENDED_NO_INT128. */
namespace extended_detail
{
#if defined(__SIZEOF_INT128__) && !defined(MOMENTS_EXTENDED_NO_INT128)
typedef unsigned __int128 uint128;
#endif

/* a * b = hi * 2^64 + lo, from four 32 x 32 -> 64 products */
inline uint64_t multiply_portable(uint64_t a, uint64_t b, uint64_t *lo)
{
    const uint64_t mask = 0xFFFFFFFFu;
    uint64_t a1 = a >> 32, a0 = a & mask, b1 = b >> 32, b0 = b & mask;
    uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    uint64_t middle = (p00 >> 32) + (p01 & mask) + (p10 & mask);
    *lo = (middle << 32) | (p00 & mask);
    return p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

/* One 32-bit digit of the long division below: (high * 2^32 + digit) / d
   with high < d and d's top bit set.  The estimate from d's upper half is
   at most two too large; the loop brings it down. */
inline uint64_t divide_digit(uint64_t high, uint64_t digit, uint64_t d,
    uint64_t *remainder)
{
    const uint64_t base = 1ull << 32;
    uint64_t d1 = d >> 32, d0 = d & (base - 1);
    uint64_t q = high / d1, r = high - q * d1;
    while (q >= base || q * d0 > ((r << 32) | digit))
    {
        q--;
        r += d1;
        if (r >= base)
            break;
    }
    *remainder = ((high << 32) | digit) - q * d; /* exact modulo 2^64 */
    return q;
}

/* (hi * 2^64 + lo) / d for hi < d and d's top bit set: the quotient fits
   64 bits; two digits of 32 bits each. */
inline uint64_t divide_portable(uint64_t hi, uint64_t lo, uint64_t d,
    uint64_t *remainder)
{
    uint64_t partial;
    uint64_t q1 = divide_digit(hi, lo >> 32, d, &partial);
    uint64_t q0 = divide_digit(partial, lo & 0xFFFFFFFFu, d, remainder);
    return (q1 << 32) | q0;
}

inline uint64_t multiply(uint64_t a, uint64_t b, uint64_t *lo)
{
#if defined(__SIZEOF_INT128__) && !defined(MOMENTS_EXTENDED_NO_INT128)
    uint128 p = (uint128)a * b;
    *lo = (uint64_t)p;
    return (uint64_t)(p >> 64);
#else
    return multiply_portable(a, b, lo);
#endif
}

inline uint64_t divide(uint64_t hi, uint64_t lo, uint64_t d, uint64_t *remainder)
{
#if defined(__SIZEOF_INT128__) && !defined(MOMENTS_EXTENDED_NO_INT128)
    uint128 n = ((uint128)hi << 64) | lo;
    uint64_t q = (uint64_t)(n / d);
    *remainder = lo - q * d;
    return q;
#else
    return divide_portable(hi, lo, d, remainder);
#endif
}

inline int leading_zeros(uint64_t x) /* x != 0 */
{
    return __builtin_clzll(x);
}

const uint64_t top_bit = 1ull << 63;
const uint64_t quiet_bit = 1ull << 62;
const int max_field = 0x7FFF;
/* value = significand * 2^(field - field_of_unit) for a normal number */
const int field_of_unit = 16383 + 63;
} // namespace extended_detail

struct soft_extended
{
    uint64_t significand = 0;
    uint16_t sign_exponent = 0; /* sign in bit 15, biased exponent below */

    soft_extended() = default;
    soft_extended(float f) { *this = from_binary(float_bits(f), 23, 8); }
    soft_extended(double d) { *this = from_binary(double_bits(d), 52, 11); }
    soft_extended(int i) { *this = from_integer(i < 0, magnitude(i)); }
    soft_extended(long i) { *this = from_integer(i < 0, magnitude(i)); }
    soft_extended(long long i) { *this = from_integer(i < 0, magnitude(i)); }
    soft_extended(unsigned i) { *this = from_integer(false, i); }
    soft_extended(unsigned long i) { *this = from_integer(false, i); }
    soft_extended(unsigned long long i) { *this = from_integer(false, i); }

    static soft_extended from_bits(uint16_t sign_exponent, uint64_t significand)
    {
        soft_extended x;
        x.sign_exponent = sign_exponent;
        x.significand = significand;
        return x;
    }

    explicit operator float() const
    {
        uint32_t bits = (uint32_t)to_binary(23, 8);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    explicit operator double() const
    {
        uint64_t bits = to_binary(52, 11);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    soft_extended operator-() const
    {
        return from_bits((uint16_t)(sign_exponent ^ 0x8000), significand);
    }
    soft_extended operator+() const { return *this; }

    friend soft_extended operator+(const soft_extended &a, const soft_extended &b)
    {
        return add(a, b, false);
    }
    friend soft_extended operator-(const soft_extended &a, const soft_extended &b)
    {
        return add(a, b, true);
    }
    friend soft_extended operator*(const soft_extended &a, const soft_extended &b)
    {
        return multiply(a, b);
    }
    friend soft_extended operator/(const soft_extended &a, const soft_extended &b)
    {
        return divide(a, b);
    }
    soft_extended &operator+=(const soft_extended &b) { return *this = *this + b; }
    soft_extended &operator-=(const soft_extended &b) { return *this = *this - b; }
    soft_extended &operator*=(const soft_extended &b) { return *this = *this * b; }
    soft_extended &operator/=(const soft_extended &b) { return *this = *this / b; }

    friend bool operator==(const soft_extended &a, const soft_extended &b)
    {
        return compare(a, b) == equal;
    }
    friend bool operator!=(const soft_extended &a, const soft_extended &b)
    {
        return compare(a, b) != equal;
    }
    friend bool operator<(const soft_extended &a, const soft_extended &b)
    {
        return compare(a, b) == less;
    }
    friend bool operator>(const soft_extended &a, const soft_extended &b)
    {
        return compare(a, b) == greater;
    }
    friend bool operator<=(const soft_extended &a, const soft_extended &b)
    {
        int c = compare(a, b);
        return c == less || c == equal;
    }
    friend bool operator>=(const soft_extended &a, const soft_extended &b)
    {
        int c = compare(a, b);
        return c == greater || c == equal;
    }

    int field() const { return sign_exponent & extended_detail::max_field; }
    bool negative() const { return sign_exponent >> 15; }
    /* an unnormal, pseudo-NaN or pseudo-infinity: no integer bit where the
       exponent says there must be one */
    bool unsupported() const
    {
        return field() != 0 && !(significand & extended_detail::top_bit);
    }
    bool is_nan() const
    {
        return unsupported() || (field() == extended_detail::max_field && (significand << 1) != 0);
    }
    bool is_finite() const { return field() != extended_detail::max_field && !unsupported(); }

    static soft_extended default_nan()
    {
        return from_bits(0xFFFF, extended_detail::top_bit | extended_detail::quiet_bit);
    }
    static soft_extended infinity(bool negative)
    {
        return from_bits((uint16_t)(negative << 15 | extended_detail::max_field),
            extended_detail::top_bit);
    }
    static soft_extended zero(bool negative) { return from_bits((uint16_t)(negative << 15), 0); }

    /* The number (significand + extra / 2^64) * 2^exponent rounded to
       nearest even, significand's top bit set.  Any bits of the exact value
       below extra's must be ORed into extra's lowest bit. */
    static soft_extended round(bool negative, int exponent, uint64_t significand,
        uint64_t extra)
    {
        using namespace extended_detail;
        int biased = exponent + field_of_unit;
        if (biased < 1)
            return round_denormal(negative, 1 - biased, significand, extra);
        if (extra > top_bit || (extra == top_bit && (significand & 1)))
        {
            significand++;
            if (significand == 0)
            {
                significand = top_bit;
                biased++;
            }
        }
        if (biased >= max_field)
            return infinity(negative);
        return from_bits((uint16_t)(negative << 15 | biased), significand);
    }

private:
    /* round()'s number shifted right to the exponent of the smallest
       normal, and rounded there, once */
    static soft_extended round_denormal(bool negative, int shift, uint64_t significand,
        uint64_t extra)
    {
        using namespace extended_detail;
        if (shift < 64)
        {
            extra = (significand << (64 - shift)) | (extra >> shift)
                | ((extra << (64 - shift)) != 0);
            significand >>= shift;
        }
        else
        {
            /* past 64, below half the smallest denormal: a zero */
            extra = shift == 64 ? significand | (extra != 0) : 1;
            significand = 0;
        }
        if (extra > top_bit || (extra == top_bit && (significand & 1)))
            significand++;
        /* rounded up to the smallest normal, the exponent field is 1 */
        int biased = (int)(significand >> 63);
        return from_bits((uint16_t)(negative << 15 | biased), significand);
    }

    enum
    {
        less,
        equal,
        greater,
        unordered
    };
    /* A finite nonzero number as significand * 2^exponent with the
       significand's top bit set. */
    struct finite
    {
        uint64_t significand;
        int exponent;
    };
    finite unpack() const /* for finite nonzero numbers only */
    {
        using namespace extended_detail;
        int f = field();
        if (f != 0)
            return {significand, f - field_of_unit};
        int shift = leading_zeros(significand);
        return {significand << shift, 1 - field_of_unit - shift};
    }
    /* neither zero, denormal, infinite, NaN nor unsupported: the usual case,
       taken without looking for any of those */
    bool is_normal() const
    {
        return (unsigned)field() - 1u < (unsigned)extended_detail::max_field - 1u
            && (significand & extended_detail::top_bit);
    }
    static finite normal_parts(const soft_extended &x)
    {
        return {x.significand, x.field() - extended_detail::field_of_unit};
    }

    bool is_zero() const { return field() == 0 && significand == 0; }
    bool is_infinite() const
    {
        return field() == extended_detail::max_field && significand == extended_detail::top_bit;
    }

    static uint32_t float_bits(float f)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return bits;
    }
    static uint64_t double_bits(double d)
    {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return bits;
    }
    static unsigned long long magnitude(long long i)
    {
        return i < 0 ? 0ull - (unsigned long long)i : (unsigned long long)i;
    }

    static soft_extended from_integer(bool negative, uint64_t m)
    {
        if (m == 0)
            return zero(false);
        int shift = extended_detail::leading_zeros(m);
        return round(negative, -shift, m << shift, 0);
    }

    /* an IEEE binary float or double, exactly */
    static soft_extended from_binary(uint64_t bits, int fraction_bits, int exponent_bits)
    {
        using namespace extended_detail;
        bool negative = (bits >> (fraction_bits + exponent_bits)) & 1;
        int all_ones = (1 << exponent_bits) - 1;
        int bias = all_ones >> 1;
        int f = (int)(bits >> fraction_bits) & all_ones;
        uint64_t fraction = bits & ((1ull << fraction_bits) - 1);
        if (f == all_ones)
        {
            if (fraction == 0)
                return infinity(negative);
            /* the payload keeps its place below the quiet bit */
            return from_bits((uint16_t)(negative << 15 | max_field),
                top_bit | quiet_bit | fraction << (63 - fraction_bits));
        }
        if (f == 0)
        {
            if (fraction == 0)
                return zero(negative);
            int shift = leading_zeros(fraction);
            return round(negative, 1 - bias - fraction_bits - shift, fraction << shift, 0);
        }
        uint64_t s = (fraction | 1ull << fraction_bits) << (63 - fraction_bits);
        return round(negative, f - bias - 63, s, 0);
    }

    /* this number rounded once to an IEEE binary float or double */
    uint64_t to_binary(int fraction_bits, int exponent_bits) const
    {
        using namespace extended_detail;
        uint64_t sign = (uint64_t)negative() << (fraction_bits + exponent_bits);
        int all_ones = (1 << exponent_bits) - 1;
        int bias = all_ones >> 1;
        uint64_t infinity_bits = (uint64_t)all_ones << fraction_bits;
        uint64_t quiet = 1ull << (fraction_bits - 1);
        if (unsupported())
            return (1ull << (fraction_bits + exponent_bits)) | infinity_bits | quiet;
        if (is_zero())
            return sign;
        if (field() == max_field)
        {
            if (is_infinite())
                return sign | infinity_bits;
            /* the payload's top bits, quieted */
            return sign | infinity_bits | quiet
                | ((significand & ~top_bit) >> (63 - fraction_bits));
        }
        finite x = unpack();
        int e = x.exponent + 63; /* the unbiased exponent */
        int biased = e + bias;
        if (biased >= all_ones)
            return sign | infinity_bits;
        int drop = 63 - fraction_bits;
        if (biased < 1)
        {
            drop += 1 - biased;
            biased = 0;
        }
        uint64_t kept, rest, half;
        if (drop < 64)
        {
            kept = x.significand >> drop;
            rest = x.significand & ((1ull << drop) - 1);
            half = 1ull << (drop - 1);
        }
        else
        {
            kept = 0;
            rest = drop == 64 ? x.significand : 1; /* below half when > 64 */
            half = top_bit;
        }
        kept += rest > half || (rest == half && (kept & 1));
        /* kept carries the integer bit, so adding it to the exponent's
           place below moves a rounding carry into the exponent */
        uint64_t bits = biased == 0 ? kept : ((uint64_t)(biased - 1) << fraction_bits) + kept;
        if (bits >= infinity_bits)
            bits = infinity_bits;
        return sign | bits;
    }

    /* of the operands, the NaN that the x87 passes on, quieted */
    static soft_extended pick_nan(const soft_extended &a, const soft_extended &b)
    {
        const soft_extended *winner = &a;
        if (!a.is_nan())
            winner = &b;
        else if (b.is_nan())
        {
            if (b.significand > a.significand
                || (b.significand == a.significand && !b.negative()))
                winner = &b;
        }
        return from_bits(winner->sign_exponent, winner->significand | extended_detail::quiet_bit);
    }

    static soft_extended add(const soft_extended &a, const soft_extended &b, bool subtract)
    {
        if (a.is_normal() && b.is_normal())
            return add_finite(a.negative(), normal_parts(a), b.negative() != subtract,
                normal_parts(b));
        return add_special(a, b, subtract);
    }

    static soft_extended add_special(const soft_extended &a, const soft_extended &b_in,
        bool subtract)
    {
        if (a.unsupported() || b_in.unsupported())
            return default_nan();
        if (a.is_nan() || b_in.is_nan())
            return pick_nan(a, b_in); /* the NaN's own sign, even in a - NaN */
        soft_extended b = subtract ? -b_in : b_in;
        if (a.is_infinite() || b.is_infinite())
        {
            if (a.is_infinite() && b.is_infinite() && a.negative() != b.negative())
                return default_nan();
            return a.is_infinite() ? a : b;
        }
        if (a.is_zero() || b.is_zero())
        {
            if (a.is_zero() && b.is_zero())
                return zero(a.negative() && b.negative());
            const soft_extended &x = a.is_zero() ? b : a;
            finite u = x.unpack();
            return round(x.negative(), u.exponent, u.significand, 0);
        }
        return add_finite(a.negative(), a.unpack(), b.negative(), b.unpack());
    }

    static soft_extended add_finite(bool a_negative, finite big, bool b_negative, finite small)
    {
        using namespace extended_detail;
        bool negative = a_negative;
        if (small.exponent > big.exponent
            || (small.exponent == big.exponent && small.significand > big.significand))
        {
            finite t = big;
            big = small;
            small = t;
            negative = b_negative;
        }
        /* the smaller aligned to the larger: hi, lo and a sticky bit */
        int d = big.exponent - small.exponent;
        uint64_t hi, lo;
        if (d == 0)
            hi = small.significand, lo = 0;
        else if (d < 64)
            hi = small.significand >> d, lo = small.significand << (64 - d);
        else if (d == 64)
            hi = 0, lo = small.significand;
        else if (d < 128)
            hi = 0, lo = (small.significand >> (d - 64))
                | ((small.significand << (128 - d)) != 0);
        else
            hi = 0, lo = 1;
        int exponent = big.exponent;
        if (a_negative == b_negative)
        {
            uint64_t sum = big.significand + hi;
            if (sum < hi)
            {
                lo = (lo >> 1) | (lo & 1) | (sum << 63);
                sum = (sum >> 1) | top_bit;
                exponent++;
            }
            return round(negative, exponent, sum, lo);
        }
        uint64_t difference = big.significand - hi - (lo != 0);
        lo = 0 - lo;
        if (difference == 0 && lo == 0)
            return zero(false);
        if (difference == 0)
        {
            /* only when the operands were within one bit of exponent, so
               nothing was lost to the sticky bit */
            difference = lo;
            lo = 0;
            exponent -= 64;
        }
        int shift = leading_zeros(difference);
        if (shift > 0)
        {
            difference = (difference << shift) | (lo >> (64 - shift));
            lo <<= shift;
            exponent -= shift;
        }
        return round(negative, exponent, difference, lo);
    }

    static soft_extended multiply(const soft_extended &a, const soft_extended &b)
    {
        bool negative = a.negative() != b.negative();
        if (a.is_normal() && b.is_normal())
            return multiply_finite(negative, normal_parts(a), normal_parts(b));
        if (a.unsupported() || b.unsupported())
            return default_nan();
        if (a.is_nan() || b.is_nan())
            return pick_nan(a, b);
        if (a.is_infinite() || b.is_infinite())
        {
            if (a.is_zero() || b.is_zero())
                return default_nan();
            return infinity(negative);
        }
        if (a.is_zero() || b.is_zero())
            return zero(negative);
        return multiply_finite(negative, a.unpack(), b.unpack());
    }

    static soft_extended multiply_finite(bool negative, finite x, finite y)
    {
        uint64_t lo;
        uint64_t hi = extended_detail::multiply(x.significand, y.significand, &lo);
        int exponent = x.exponent + y.exponent + 64;
        if (!(hi & extended_detail::top_bit))
        {
            hi = (hi << 1) | (lo >> 63);
            lo <<= 1;
            exponent--;
        }
        return round(negative, exponent, hi, lo);
    }

    static soft_extended divide(const soft_extended &a, const soft_extended &b)
    {
        bool negative = a.negative() != b.negative();
        if (a.is_normal() && b.is_normal())
            return divide_finite(negative, normal_parts(a), normal_parts(b));
        if (a.unsupported() || b.unsupported())
            return default_nan();
        if (a.is_nan() || b.is_nan())
            return pick_nan(a, b);
        if (a.is_infinite())
            return b.is_infinite() ? default_nan() : infinity(negative);
        if (b.is_infinite())
            return zero(negative);
        if (b.is_zero())
            return a.is_zero() ? default_nan() : infinity(negative);
        if (a.is_zero())
            return zero(negative);
        return divide_finite(negative, a.unpack(), b.unpack());
    }

    static soft_extended divide_finite(bool negative, finite x, finite y)
    {
        using namespace extended_detail;
        /* the dividend as a 128-bit number whose quotient has exactly 64
           bits */
        uint64_t hi = x.significand, lo = 0;
        int exponent = x.exponent - y.exponent - 64;
        if (x.significand >= y.significand)
        {
            lo = hi << 63;
            hi >>= 1;
            exponent++;
        }
        uint64_t remainder;
        uint64_t q = extended_detail::divide(hi, lo, y.significand, &remainder);
        /* the remainder's fraction of the divisor, as far as rounding
           needs it: zero, below or above one half.  Never exactly one half:
           a quotient of two 64-bit significands that ends at all ends
           within 64 bits. */
        uint64_t extra = 0;
        if (remainder != 0)
            extra = remainder < y.significand - remainder ? 1 : top_bit | 1;
        return round(negative, exponent, q, extra);
    }

    static int compare(const soft_extended &a, const soft_extended &b)
    {
        if (a.is_nan() || b.is_nan())
            return unordered;
        if (a.is_zero() && b.is_zero())
            return equal;
        if (a.negative() != b.negative())
            return a.negative() ? less : greater;
        int magnitude_order = equal;
        if (a.is_zero() || b.is_zero())
            magnitude_order = a.is_zero() ? less : greater;
        else if (a.is_infinite() || b.is_infinite())
            magnitude_order = a.is_infinite() == b.is_infinite() ? equal
                : a.is_infinite()                               ? greater
                                                                : less;
        else
        {
            finite x = a.unpack(), y = b.unpack();
            if (x.exponent != y.exponent)
                magnitude_order = x.exponent < y.exponent ? less : greater;
            else if (x.significand != y.significand)
                magnitude_order = x.significand < y.significand ? less : greater;
        }
        if (a.negative() && magnitude_order != equal)
            return magnitude_order == less ? greater : less;
        return magnitude_order;
    }
};

#if defined(MOMENTS_X87_LONG_DOUBLE) && !defined(MOMENTS_SOFT_EXTENDED)
typedef long double extended;
#else
typedef soft_extended extended;
#endif

/* The parts of a number in the x87's memory layout. */
struct extended_bits
{
    uint16_t sign_exponent;
    uint64_t significand;
};

template <typename T = extended>
T extended_from_bits(uint16_t sign_exponent, uint64_t significand);

/* +-significand * 2^exponent, exact when it fits and rounded to nearest
   otherwise; fastest for a significand with its top bit set and a normal
   result. */
template <typename T = extended>
T extended_compose(bool negative, uint64_t significand, int exponent);

inline bool extended_isnan(const soft_extended &x)
{
    return x.is_nan();
}

inline bool extended_isfinite(const soft_extended &x)
{
    return x.is_finite();
}

inline extended_bits extended_to_bits(const soft_extended &x)
{
    return {x.sign_exponent, x.significand};
}

template <>
inline soft_extended extended_from_bits<soft_extended>(uint16_t sign_exponent,
    uint64_t significand)
{
    return soft_extended::from_bits(sign_exponent, significand);
}

template <>
inline soft_extended extended_compose<soft_extended>(bool negative, uint64_t significand,
    int exponent)
{
    if (significand == 0)
        return soft_extended::zero(negative);
    int shift = extended_detail::leading_zeros(significand);
    return soft_extended::round(negative, exponent - shift, significand << shift, 0);
}

#ifdef MOMENTS_X87_LONG_DOUBLE
inline bool extended_isnan(long double x)
{
    return std::isnan(x);
}

inline bool extended_isfinite(long double x)
{
    return std::isfinite(x);
}

inline extended_bits extended_to_bits(long double x)
{
    extended_bits b;
    std::memcpy(&b.significand, &x, 8);
    std::memcpy(&b.sign_exponent, reinterpret_cast<const char *>(&x) + 8, 2);
    return b;
}

template <>
inline long double extended_from_bits<long double>(uint16_t sign_exponent, uint64_t significand)
{
    long double x = 0;
    std::memcpy(&x, &significand, 8);
    std::memcpy(reinterpret_cast<char *>(&x) + 8, &sign_exponent, 2);
    return x;
}

template <>
inline long double extended_compose<long double>(bool negative, uint64_t significand,
    int exponent)
{
    int biased = exponent + extended_detail::field_of_unit;
    if ((significand & extended_detail::top_bit) && biased >= 1
        && biased < extended_detail::max_field)
        return extended_from_bits<long double>((uint16_t)(negative << 15 | biased), significand);
    long double x = std::ldexp((long double)significand, exponent);
    return negative ? -x : x;
}
#endif

#endif
