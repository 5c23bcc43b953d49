/* exact_sum: the exact sum of a set of floats, or of their squares, that
   values join and leave in constant time.

   A finite float is m * 2^e with an integer m < 2^24 and -149 <= e <= 104,
   so it is a whole multiple of 2^-149 below 2^128, and its square a whole
   multiple of 2^-298 below 2^256.  A sum of at most 2^24 of them is then an
   integer of at most 302 bits (values) or 579 bits (squares) in those units:
   five or ten 64-bit words, two's complement.  One value in or out touches
   the two words its bits fall in plus a carry that stops at the top word,
   so the work has a fixed bound and nothing is ever rounded until the sum
   is read, once, to the nearest extended value.

   Only uint64_t arithmetic: no 128-bit type, so 32-bit targets build it. */

#ifndef EXACT_SUM_HPP
#define EXACT_SUM_HPP

#include <cstdint>
#include <cstring>

#include "extended.hpp"

/* The sum is word[] * 2^-scale, word[0] least significant.  All zero is
   an empty sum, so a record zeroed by its allocator needs no set-up. */
template <int words, int scale>
struct exact_sum
{
    uint64_t word[words];
};

typedef exact_sum<5, 149> exact_values;
typedef exact_sum<10, 298> exact_squares;

/* A finite float as m * 2^e (m < 2^24, sign apart).  Callers keep
   infinities and NaNs out. */
struct exact_float
{
    bool negative;
    uint32_t m;
    int e;
};

static inline exact_float exact_split(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    uint32_t biased = (bits >> 23) & 0xff;
    uint32_t fraction = bits & 0x7fffff;
    exact_float s;
    s.negative = bits >> 31;
    s.m = biased ? fraction | 0x800000 : fraction;
    s.e = biased ? (int)biased - 150 : -149;
    return s;
}

/* Adds (or takes away) m * 2^e, m < 2^48, e >= -scale. */
template <int words, int scale>
static inline void exact_add_scaled(exact_sum<words, scale> *s, uint64_t m, int e,
    bool take_away)
{
    int shift = e + scale;
    int i = shift >> 6;
    int bit = shift & 63;
    uint64_t low = m << bit;
    uint64_t high = bit ? m >> (64 - bit) : 0;
    uint64_t *w = s->word;
    if (!take_away)
    {
        uint64_t before = w[i];
        w[i] = before + low;
        uint64_t carry = w[i] < before;
        before = w[i + 1];
        w[i + 1] = before + high + carry;  /* high + carry < 2^49 */
        carry = w[i + 1] < before;
        for (int j = i + 2; carry && j < words; j++)
            carry = ++w[j] == 0;
    }
    else
    {
        uint64_t before = w[i];
        w[i] = before - low;
        uint64_t borrow = w[i] > before;
        before = w[i + 1];
        w[i + 1] = before - high - borrow;
        borrow = w[i + 1] > before;
        for (int j = i + 2; borrow && j < words; j++)
            borrow = w[j]-- == 0;
    }
}

/* A finite value joins (or leaves) both the sum and the sum of squares. */
static inline void exact_add(exact_values *sum, exact_squares *squares, float f,
    bool take_away)
{
    exact_float v = exact_split(f);
    exact_add_scaled(sum, v.m, v.e, v.negative != take_away);
    exact_add_scaled(squares, (uint64_t)v.m * v.m, 2 * v.e, take_away);
}

/* The sum rounded to the nearest extended value, ties to even: the top 64
   significant bits, then the next bit and whether anything below it is
   set.  The sums stay far inside the extended range, so the result is
   always normal (or zero). */
template <int words, int scale>
static inline extended exact_round(const exact_sum<words, scale> *s)
{
    const uint64_t *w = s->word;
    uint64_t magnitude[words];
    bool negative = w[words - 1] >> 63;
    if (negative)
    {
        uint64_t carry = 1;
        for (int i = 0; i < words; i++)
        {
            magnitude[i] = ~w[i] + carry;
            carry = carry && magnitude[i] == 0;
        }
        w = magnitude;
    }

    int top = words - 1;
    while (top > 0 && !w[top])
        top--;
    uint64_t high = w[top];
    if (!high)
        return 0;
    int zeros = extended_detail::leading_zeros(high);
    uint64_t next = top ? w[top - 1] : 0;
    uint64_t significand = zeros ? high << zeros | next >> (64 - zeros) : high;
    uint64_t rest = next << zeros;  /* the bits below the significand, left-aligned */
    uint64_t sticky = rest << 1;
    for (int i = top - 2; i >= 0; i--)
        sticky |= w[i];
    int exponent = 64 * top - zeros - scale;  /* of the significand's last bit */
    if ((rest >> 63) && (sticky || (significand & 1)))
    {
        if (++significand == 0)
        {
            significand = (uint64_t)1 << 63;
            exponent++;
        }
    }
    return extended_compose(negative, significand, exponent);
}

#endif
