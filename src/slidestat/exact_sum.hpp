/* exact_sum: the exact sum of a set of floats or doubles, or of their
   squares, that values join and leave in constant time.

   A finite IEEE number of p significand bits is m * 2^e with an integer
   m < 2^p and e from the smallest denormal's exponent up, so it is a whole
   multiple of that denormal (2^-149 for a float, 2^-1074 for a double) and
   its square a whole multiple of its square.  A sum of at most 2^24 of them
   is then an integer, two's complement over 64-bit words in those units:

                  unit       words   a value's m     its square's
     float   2^-149 / 2^-298   5 / 10   24 bits, 2 words   48 bits, 2 words
     double  2^-1074 / 2^-2148 34 / 67  53 bits, 2 words  106 bits, 3 words

   One value in or out touches the words its bits fall in plus a carry that
   stops at the highest word in use, so the work has a fixed bound and
   nothing is rounded until the sum is read, once, to the nearest extended
   value.  The words in use are kept as a span, [low, top], that only
   widens until the sum is emptied: a read looks at that span and no more,
   which for values of like size is a few words even in the 101 of a
   double's two sums.  Above top every word is the sign, implied; it is
   written out only when the span grows past it.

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
    uint16_t top;  /* words [low, top) are in use; none while top is 0 */
    uint16_t low;
};

/* The layout of the two sums for each value type. */
template <typename value>
struct exact_layout;

template <>
struct exact_layout<float>
{
    typedef uint32_t bits;
    static const int significand_bits = 23, exponent_bits = 8;
    typedef exact_sum<5, 149> values;
    typedef exact_sum<10, 298> squares;
};

template <>
struct exact_layout<double>
{
    typedef uint64_t bits;
    static const int significand_bits = 52, exponent_bits = 11;
    typedef exact_sum<34, 1074> values;
    typedef exact_sum<67, 2148> squares;
};

/* A finite value as m * 2^e (m < 2^53, sign apart).  Callers keep
   infinities and NaNs out. */
struct exact_split_value
{
    bool negative;
    uint64_t m;
    int e;
};

template <typename value>
static inline exact_split_value exact_split(value f)
{
    typedef exact_layout<value> layout;
    const int p = layout::significand_bits;
    const int bias = (1 << (layout::exponent_bits - 1)) - 1;
    typename layout::bits bits;
    std::memcpy(&bits, &f, sizeof bits);
    uint64_t biased = (uint64_t)(bits >> p) & ((1u << layout::exponent_bits) - 1);
    uint64_t fraction = (uint64_t)bits & (((uint64_t)1 << p) - 1);
    exact_split_value s;
    s.negative = (bits >> (8 * sizeof bits - 1)) != 0;
    s.m = biased ? fraction | (uint64_t)1 << p : fraction;
    s.e = (biased ? (int)biased : 1) - bias - p;
    return s;
}

/* Adds (or takes away) (m_high * 2^64 + m_low) * 2^e, e >= -scale, a
   number of at most `parts` words once shifted into place.  The span
   grows first to hold it and a word above it, which is as far as a carry
   can reach while at most 2^24 such terms are held. */
template <int parts, int words, int scale>
static inline void exact_add_scaled(exact_sum<words, scale> *s, uint64_t m_high,
    uint64_t m_low, int e, bool take_away)
{
    int shift = e + scale;
    int i = shift >> 6;
    int bit = shift & 63;
    uint64_t part[3];
    part[0] = m_low << bit;
    part[1] = bit ? (m_high << bit | m_low >> (64 - bit)) : m_high;
    part[2] = bit ? m_high >> (64 - bit) : 0;

    uint64_t *w = s->word;
    int reach = i + parts < words - 1 ? i + parts : words - 1;
    if (!s->top)
    {
        s->low = (uint16_t)i;
        s->top = (uint16_t)(reach + 1);
    }
    else
    {
        if (i < s->low)
            s->low = (uint16_t)i;
        if (reach >= s->top)
        {
            uint64_t sign = w[s->top - 1] >> 63 ? ~(uint64_t)0 : 0;
            for (int j = s->top; j <= reach; j++)
                w[j] = sign;
            s->top = (uint16_t)(reach + 1);
        }
    }
    int end = s->top;
    uint64_t carry = 0;
    if (!take_away)
    {
        for (int k = 0; k < parts; k++)
        {
            uint64_t before = w[i + k];
            uint64_t add = part[k] + carry;
            carry = add < carry;
            w[i + k] = before + add;
            carry |= w[i + k] < before;
        }
        for (int j = i + parts; carry && j < end; j++)
            carry = ++w[j] == 0;
    }
    else
    {
        for (int k = 0; k < parts; k++)
        {
            uint64_t before = w[i + k];
            uint64_t sub = part[k] + carry;
            carry = sub < carry;
            w[i + k] = before - sub;
            carry |= w[i + k] > before;
        }
        for (int j = i + parts; carry && j < end; j++)
            carry = w[j]-- == 0;
    }
}

/* A finite value joins (or leaves) both the sum and the sum of squares. */
template <typename value>
static inline void exact_add(typename exact_layout<value>::values *sum,
    typename exact_layout<value>::squares *squares, value f, bool take_away)
{
    const int p = exact_layout<value>::significand_bits + 1;
    exact_split_value v = exact_split(f);
    exact_add_scaled<(p + 63 + 63) / 64>(sum, 0, v.m, v.e, v.negative != take_away);
    uint64_t low;
    uint64_t high = extended_detail::multiply(v.m, v.m, &low);
    exact_add_scaled<(2 * p + 63 + 63) / 64>(squares, high, low, 2 * v.e, take_away);
}

/* The sum rounded to the nearest extended value, ties to even: the top 64
   significant bits, then the next bit and whether anything below it is
   set.  The sums stay far inside the extended range, so the result is
   always normal (or zero). */
template <int words, int scale>
static inline extended exact_round(const exact_sum<words, scale> *s)
{
    if (!s->top)
        return 0;
    const int low = s->low, used = s->top - low;
    const uint64_t *w = s->word + low;
    bool negative = w[used - 1] >> 63;
        /* a negative sum's magnitude, word by word: the lowest word that
           is not 0 negated, the ones above it inverted, those below it 0 */
    int lowest = 0;
    while (negative && !w[lowest])
        lowest++;
    auto magnitude = [&](int i) -> uint64_t {
        if (!negative)
            return w[i];
        return i > lowest ? ~w[i] : i == lowest ? 0 - w[i] : 0;
    };

    int high_word = used - 1;
    while (high_word > 0 && !magnitude(high_word))
        high_word--;
    uint64_t high = magnitude(high_word);
    if (!high)
        return 0;
    int zeros = extended_detail::leading_zeros(high);
    uint64_t next = high_word ? magnitude(high_word - 1) : 0;
    uint64_t significand = zeros ? high << zeros | next >> (64 - zeros) : high;
    uint64_t rest = next << zeros;  /* the bits below the significand, left-aligned */
    uint64_t sticky = rest << 1;
    for (int i = high_word - 2; i >= 0; i--)
        sticky |= magnitude(i);
    int exponent = 64 * (low + high_word) - zeros - scale;  /* of the significand's last bit */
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
