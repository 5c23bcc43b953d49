// soft_extended against the x87, bit for bit.  Where the hardware is there
// to ask: every operation on every pair of chosen operands and on random
// ones.  On every machine: a table of results recorded from the x87, and a
// digest of the results over a fixed random stream that the x87 gives too.
// The build with MOMENTS_EXTENDED_NO_INT128 checks the portable 128-bit
// arithmetic of 32-bit ARM the same way.
//
// MOMENTS_EXTENDED_ROUNDS sets the number of random operand pairs (default
// 300000), MOMENTS_EXTENDED_SEED the generator's seed.

#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "extended.hpp"

namespace
{

const uint64_t top = 1ull << 63;
const uint64_t quiet = 1ull << 62;
const uint64_t ones = ~0ull;

bool same(extended_bits a, extended_bits b)
{
    return a.sign_exponent == b.sign_exponent && a.significand == b.significand;
}

std::string hex(extended_bits x)
{
    char s[40];
    std::snprintf(s, sizeof s, "%04x:%016" PRIx64, x.sign_exponent, x.significand);
    return s;
}

soft_extended soft(extended_bits x)
{
    return extended_from_bits<soft_extended>(x.sign_exponent, x.significand);
}

// the same bytes seen as another type of the same size
template <typename To, typename From>
To reinterpret(From x)
{
    static_assert(sizeof(To) == sizeof(From), "same size");
    To y;
    std::memcpy(&y, &x, sizeof y);
    return y;
}

// the six comparisons as one number, a bit each: == != < > <= >=
template <typename T>
unsigned comparisons(T a, T b)
{
    return (a == b) | (a != b) << 1 | (a < b) << 2 | (a > b) << 3 | (a <= b) << 4
        | (a >= b) << 5;
}

// ---- results recorded from the x87, checked on every machine

enum op_kind
{
    op_add,
    op_sub,
    op_mul,
    op_div,
    op_compare, // result: comparisons()
    op_to_float, // result: the float's bits
    op_to_double,
    op_from_float, // a's significand: the float's bits
    op_from_double,
};

struct recorded
{
    op_kind op;
    extended_bits a, b, result;
};

const extended_bits one = {0x3fff, top};
const extended_bits minus_one = {0xbfff, top};
const extended_bits zero = {0, 0};
const extended_bits minus_zero = {0x8000, 0};
const extended_bits infinity = {0x7fff, top};
const extended_bits minus_infinity = {0xffff, top};
const extended_bits default_nan = {0xffff, top | quiet};
const extended_bits qnan5 = {0x7fff, top | quiet | 5};
const extended_bits minus_qnan5 = {0xffff, top | quiet | 5};
const extended_bits qnan9 = {0x7fff, top | quiet | 9};
const extended_bits snan9 = {0x7fff, top | 9};
const extended_bits max_normal = {0x7ffe, ones};
const extended_bits min_normal = {0x0001, top};
const extended_bits max_denormal = {0x0000, ones >> 1};
const extended_bits min_denormal = {0x0000, 1};
const extended_bits unnormal = {0x3fff, quiet};
const extended_bits one_ulp_up = {0x3fff, top | 1};

const recorded table[] = {
    {op_add, one, one, {0x4000, 0x8000000000000000}},
    {op_add, one, {0x3fbf, top}, one}, // 1 + 2^-64: a tie, to even
    {op_add, one_ulp_up, {0x3fbf, top}, {0x3fff, 0x8000000000000002}}, // the tie up to even
    {op_add, one, {0x3fbf, top | 1}, {0x3fff, 0x8000000000000001}}, // just above the tie
    {op_add, {0x3fff, ones}, {0x3fbf, top}, {0x4000, 0x8000000000000000}}, // carry out
    {op_add, max_normal, {0x7fbe, top}, infinity}, // overflow on the tie
    {op_add, max_denormal, min_denormal, min_normal},
    {op_add, one, minus_one, zero},
    {op_add, minus_zero, minus_zero, minus_zero},
    {op_add, zero, minus_zero, zero},
    {op_add, infinity, minus_infinity, default_nan},
    {op_add, qnan5, qnan9, qnan9},
    {op_add, qnan5, minus_qnan5, qnan5}, // equal significands: the positive
    {op_add, snan9, qnan5, qnan5}, // the quiet one has the larger significand
    {op_add, snan9, one, qnan9},
    {op_add, unnormal, qnan5, default_nan},
    {op_sub, one, one_ulp_up, {0xbfc0, 0x8000000000000000}},
    {op_sub, {0x4000, top}, {0x3fbf, top | 1}, {0x3fff, 0xFFFFFFFFFFFFFFFF}}, // below the tie by a sticky bit
    {op_sub, minus_qnan5, qnan5, qnan5},
    {op_sub, one, minus_qnan5, minus_qnan5}, // the NaN's sign is not flipped
    {op_sub, infinity, infinity, default_nan},
    {op_mul, {0x3fff, top | 1}, {0x3fff, ones}, {0x4000, 0x8000000000000000}}, // half-way, carry
    {op_mul, {0x3fff, 0xC000000000000000}, {0x3fff, 0xAAAAAAAAAAAAAAAB}, {0x4000, 0x8000000000000000}},
    {op_mul, {0x2000, top}, {0x1ffe, 0xC000000000000000}, {0x0000, 0x3000000000000000}}, // denormal
    {op_mul, {0x2000, top}, {0x1fc1, 0xC000000000000000}, {0x0000, 0x0000000000000002}}, // 1.5 units: up to even
    {op_mul, {0x2000, top}, {0x1fc2, 0xA000000000000000}, {0x0000, 0x0000000000000002}}, // 2.5 units: down to even
    {op_mul, {0x8001, top}, min_normal, minus_zero}, // far below: a signed zero
    {op_mul, min_denormal, {0x3ffe, top}, zero}, // half the smallest: to even
    {op_mul, min_denormal, {0x3ffe, top | 1}, min_denormal},
    {op_mul, max_normal, {0x4000, top}, infinity},
    {op_mul, minus_zero, infinity, default_nan},
    {op_mul, minus_one, zero, minus_zero},
    {op_mul, qnan5, {0xffff, top | quiet | 9}, {0xffff, 0xC000000000000009}},
    // squares of doubles, as a double-precision build's E2 takes them: 106
    // bits rounded once to 64
    {op_mul, {0x3ffd, 0xAAAAAAAAAAAAA800}, {0x3ffd, 0xAAAAAAAAAAAAA800}, {0x3ffb, 0xE38E38E38E38DC72}}, // (1/3)^2
    {op_mul, {0x43fe, 0xFFFFFFFFFFFFF800}, {0x43fe, 0xFFFFFFFFFFFFF800}, {0x47fe, 0xFFFFFFFFFFFFF000}}, // DBL_MAX^2
    {op_mul, {0x3c00, 0xFFFFFFFFFFFFF000}, {0x3c00, 0xFFFFFFFFFFFFF000}, {0x3802, 0xFFFFFFFFFFFFE000}}, // largest denormal^2
    {op_mul, {0x3dc7, 0x8000000080000000}, {0x3dc7, 0x8000000080000000}, {0x3b8f, 0x8000000100000000}}, // a tie, to even
    {op_mul, {0x43e3, 0xBF21E44003ACE000}, {0x43e3, 0xBF21E44003ACE000}, {0x47c8, 0x8EB39714297EFF60}}, // 1e300^2
    {op_mul, {0x3ffb, 0xCCCCCCCCCCCCD000}, {0x3ffb, 0xCCCCCCCCCCCCD000}, {0x3ff8, 0xA3D70A3D70A3DC29}}, // 0.1^2
    {op_div, one, {0x4000, 0xC000000000000000}, {0x3ffd, 0xAAAAAAAAAAAAAAAB}},
    {op_div, {0x4000, top}, {0x3fff, 0xC000000000000000}, {0x3fff, 0xAAAAAAAAAAAAAAAB}},
    {op_div, one, {0x4000, 0xE000000000000000}, {0x3ffd, 0x9249249249249249}},
    {op_div, min_normal, {0x4000, 0xC000000000000000}, {0x0000, 0x2AAAAAAAAAAAAAAB}},
    {op_div, {0x0000, 3}, {0x4000, top}, {0x0000, 0x0000000000000002}}, // 1.5 units: a tie, to even
    {op_div, one, zero, infinity},
    {op_div, minus_one, zero, minus_infinity},
    {op_div, zero, zero, default_nan},
    {op_div, infinity, minus_infinity, default_nan},
    {op_div, one, minus_infinity, minus_zero},
    {op_div, max_normal, {0x3ffe, top}, infinity},
    {op_compare, one, one_ulp_up, {0, 0x16}},
    {op_compare, zero, minus_zero, {0, 0x31}},
    {op_compare, qnan5, qnan5, {0, 0x2}},
    {op_compare, minus_infinity, min_denormal, {0, 0x16}},
    {op_compare, unnormal, unnormal, {0, 0x2}},
    {op_to_float, {0x3fff, 0xFFFFFF8000000000}, {}, {0, 0x40000000}}, // tie, carries up
    {op_to_float, {0x3fff, 0xFFFFFE8000000000}, {}, {0, 0x3ffffffe}}, // tie, stays
    {op_to_float, {0x3fff, 0xFFFFFE8000000001}, {}, {0, 0x3fffffff}}, // one rounding only
    {op_to_float, {0x407e, 0xFFFFFF8000000000}, {}, {0, 0x7f800000}}, // overflow
    {op_to_float, {0x3f81, 0xC000000000000000}, {}, {0, 0xc00000}}, // denormal
    {op_to_float, {0x3f69, top}, {}, {0, 0x0}}, // half the smallest denormal
    {op_to_float, {0x3f69, top | 1}, {}, {0, 0x1}},
    {op_to_float, {0x7fff, 0xC123456789ABCDEF}, {}, {0, 0x7fc12345}},
    {op_to_float, snan9, {}, {0, 0x7fc00000}},
    {op_to_float, unnormal, {}, {0, 0xffc00000}},
    {op_to_double, {0x3fff, 0x8000000000000400}, {}, {0, 0x3ff0000000000000}},
    {op_to_double, {0x3fff, 0x8000000000000C00}, {}, {0, 0x3ff0000000000002}},
    {op_to_double, {0x43fe, ones}, {}, {0, 0x7ff0000000000000}},
    {op_to_double, {0x3c00, 0xC000000000000000}, {}, {0, 0xc000000000000}},
    {op_to_double, {0x3bcc, 0xC000000000000000}, {}, {0, 0x1}},
    {op_to_double, {0xffff, 0xC123456789ABCDEF}, {}, {0, 0xfff82468acf13579}},
    {op_to_double, min_denormal, {}, {0, 0x0}},
    {op_from_float, {0, 0x7f800001}, {}, {0x7fff, 0xC000010000000000}}, // signalling: quieted, payload kept
    {op_from_float, {0, 0xffc00000}, {}, default_nan},
    {op_from_float, {0, 0x00000001}, {}, {0x3f6a, 0x8000000000000000}},
    {op_from_float, {0, 0x807fffff}, {}, {0xbf80, 0xFFFFFE0000000000}},
    {op_from_float, {0, 0x7f7fffff}, {}, {0x407e, 0xFFFFFF0000000000}},
    {op_from_double, {0, 0x7ff0000000000001}, {}, {0x7fff, 0xC000000000000800}},
    {op_from_double, {0, 0x0000000000000001}, {}, {0x3bcd, 0x8000000000000000}},
    {op_from_double, {0, 0xfff8000000000123}, {}, {0xffff, 0xC000000000091800}},
    {op_from_double, {0, 0x3fb999999999999a}, {}, {0x3ffb, 0xCCCCCCCCCCCCD000}},
};

extended_bits soft_result(const recorded &c)
{
    soft_extended a = soft(c.a), b = soft(c.b);
    switch (c.op)
    {
    case op_add:
        return extended_to_bits(a + b);
    case op_sub:
        return extended_to_bits(a - b);
    case op_mul:
        return extended_to_bits(a * b);
    case op_div:
        return extended_to_bits(a / b);
    case op_compare:
        return {0, comparisons(a, b)};
    case op_to_float:
        return {0, reinterpret<uint32_t>((float)a)};
    case op_to_double:
        return {0, reinterpret<uint64_t>((double)a)};
    case op_from_float:
        return extended_to_bits(soft_extended(reinterpret<float>((uint32_t)c.a.significand)));
    case op_from_double:
        return extended_to_bits(soft_extended(reinterpret<double>(c.a.significand)));
    }
    return {};
}

void expect_table(extended_bits (*result)(const recorded &), const char *who)
{
    for (const recorded &c : table)
    {
        extended_bits got = result(c);
        EXPECT_TRUE(same(got, c.result)) << "op " << c.op << " on " << hex(c.a) << ", "
                                         << hex(c.b) << ": " << who << " " << hex(got)
                                         << ", recorded " << hex(c.result);
    }
}

TEST(ExtendedTable, RecordedResults)
{
    expect_table(soft_result, "soft");
}


// Operands that find faults: the format's limits, float's and double's,
// NaNs of both kinds, signs and payloads, and neighbours of powers of two.
std::vector<extended_bits> chosen_operands()
{
    std::vector<extended_bits> v = {zero, one, one_ulp_up, infinity, qnan5, qnan9, snan9,
        {0x7fff, top | 5}, {0x7fff, top | quiet}, {0x7fff, ones}, max_normal, min_normal,
        max_denormal, min_denormal, {0x0000, top >> 1}, {0x0001, top | 1}, {0x7ffe, top},
        {0x3fff, ones}, {0x3ffe, ones}, {0x4000, top | 1}, {0x3fff, 0xC000000000000000},
        {0x3fbf, top}, {0x3fc0, top | 1}, {0x403e, ones}, unnormal, {0x7fff, quiet | 1},
        {0x7fff, 0}, {0x0000, top}, {0x0000, ones}}; // the last two: pseudo-denormals
    const float floats[] = {FLT_MAX, FLT_MIN, FLT_TRUE_MIN, 0.1f, 3.0f, 1e-30f};
    const double doubles[] = {DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 0.1, 1.0 / 3, 1e300};
    for (float f : floats)
        v.push_back(extended_to_bits(soft_extended(f)));
    for (double d : doubles)
        v.push_back(extended_to_bits(soft_extended(d)));
    size_t n = v.size();
    for (size_t i = 0; i < n; i++)
        v.push_back({(uint16_t)(v[i].sign_exponent ^ 0x8000), v[i].significand});
    return v;
}

// Random operands: bit patterns, values near each other (cancellation),
// sparse significands (ties) and exponents near every limit, including
// pairs whose product or quotient lands near underflow or overflow.  One
// draw per statement, so that a seed gives the same operands everywhere.
struct operand_source
{
    std::mt19937_64 random;
    std::vector<extended_bits> chosen = chosen_operands();

    explicit operand_source(uint64_t seed) : random(seed) {}

    uint64_t below(uint64_t n) { return random() % n; }

    int clamp(int f, int highest) { return f < 0 ? 0 : f > highest ? highest : f; }

    int field()
    {
        // the centre, the ends of the format, of float and of double
        static const int centres[] = {16383, 0, 0x7ffe, 16383 - 126, 16383 - 149, 16383 + 127,
            16383 - 1022, 16383 - 1074, 16383 + 1023};
        if (below(8) == 0)
            return (int)below(0x8000);
        int f = centres[below(9)];
        return clamp(f + (int)below(141) - 70, 0x7fff);
    }

    uint64_t significand()
    {
        uint64_t s;
        switch (below(5))
        {
        case 0: // sparse: ties and exact results
            s = top | 1ull << below(63);
            return below(2) ? s | 1ull << below(63) : s;
        case 1: // next to a power of two
            return below(2) ? top + below(4) : ones - below(4);
        case 2: // a run of ones at the bottom
            return top | (ones >> (1 + below(63)));
        default:
            return random() | top;
        }
    }

    extended_bits make(int f, uint64_t s)
    {
        if (f == 0)
            s >>= 1 + below(63); // a denormal, not a pseudo-denormal
        return {(uint16_t)(below(2) << 15 | f), s};
    }

    extended_bits any()
    {
        switch (below(8))
        {
        case 0:
            return chosen[(size_t)below(chosen.size())];
        case 1: // any pattern the x87 supports
        {
            int f = (int)below(0x8000);
            return make(f, random() | top);
        }
        default:
        {
            int f = field();
            return make(f, significand());
        }
        }
    }

    extended_bits near(extended_bits a)
    {
        int f = clamp((a.sign_exponent & 0x7fff) + (int)below(5) - 2, 0x7fff);
        uint64_t up = random() >> below(64);
        uint64_t down = random() >> below(64);
        uint64_t s = a.significand + up - down;
        return make(f, f ? s | top : s & ~top);
    }

    // b's exponent so that a * b or a / b comes out near a limit
    extended_bits partner(extended_bits a)
    {
        int fa = a.sign_exponent & 0x7fff;
        static const int targets[] = {0, -64, 0x7ffe, 1};
        int target = targets[below(4)];
        target += (int)below(9) - 4;
        int f = clamp(below(2) ? target - fa + 16383 : fa - target + 16383, 0x7ffe);
        return make(f, significand());
    }

    // about one significand's width below a: the sticky bit decides
    extended_bits shifted(extended_bits a)
    {
        int f = clamp((a.sign_exponent & 0x7fff) - 60 - (int)below(12), 0x7fff);
        return make(f, significand());
    }

    extended_bits second(extended_bits a)
    {
        switch (below(5))
        {
        case 0:
            return near(a);
        case 1:
            return partner(a);
        case 2:
            return shifted(a);
        default:
            return any();
        }
    }
};

// The results of every operation on a fixed stream of random operands,
// folded into one number.  Recorded where the hardware gives the same, so
// a machine without one checks the software on many operands too.
uint64_t digest(extended_bits (*result)(const recorded &))
{
    const op_kind ops[] = {op_add, op_sub, op_mul, op_div, op_compare, op_to_float, op_to_double};
    operand_source source(1);
    uint64_t h = 0xcbf29ce484222325;
    for (int i = 0; i < 50000; i++)
    {
        extended_bits a = source.any();
        extended_bits b = source.second(a);
        for (op_kind op : ops)
        {
            extended_bits r = result({op, a, b, {}});
            h = (h ^ r.sign_exponent) * 0x100000001b3;
            h = (h ^ r.significand) * 0x100000001b3;
        }
    }
    return h;
}

const uint64_t recorded_digest = 0xd5f2089059ab0b81;

TEST(ExtendedTable, DigestOfRandomResults)
{
    EXPECT_EQ(digest(soft_result), recorded_digest);
}

// ---- the portable 128-bit helpers against the compiler's 128-bit integer

#ifdef __SIZEOF_INT128__
TEST(ExtendedWide, PortableMultiplyAndDivideMatchInt128)
{
    std::mt19937_64 random(1);
    // divisors near the estimate's worst cases: halves all ones or zeros
    const uint64_t divisors[] = {top, top | 1, ones, 0x80000000FFFFFFFF, 0xFFFFFFFF00000000,
        0x8000000100000000, 0xC000000000000000};
    for (int i = 0; i < 200000; i++)
    {
        uint64_t d = i < 7000 ? divisors[i % 7] : random() | top;
        uint64_t hi = random() % d, lo = random();
        if (i % 3 == 0)
            hi = d - 1 - (random() & 3) % d; // the largest quotients
        unsigned __int128 n = (unsigned __int128)hi << 64 | lo;
        uint64_t r;
        uint64_t q = extended_detail::divide_portable(hi, lo, d, &r);
        ASSERT_EQ(q, (uint64_t)(n / d)) << std::hex << hi << " " << lo << " / " << d;
        ASSERT_EQ(r, (uint64_t)(n % d)) << std::hex << hi << " " << lo << " / " << d;
        uint64_t a = random(), b = i % 5 == 0 ? ones : random(), low;
        uint64_t high = extended_detail::multiply_portable(a, b, &low);
        unsigned __int128 p = (unsigned __int128)a * b;
        ASSERT_EQ(high, (uint64_t)(p >> 64));
        ASSERT_EQ(low, (uint64_t)p);
    }
}
#endif

// ---- usable as the objects use it

struct zeroed_record
{
    int header;
    extended sum;
};

TEST(ExtendedUse, ZeroBytesAndMixedExpressions)
{
    static_assert(std::is_trivially_copyable<soft_extended>::value, "copied as bytes");
    static_assert(std::is_standard_layout<soft_extended>::value, "kept in C records");
    unsigned char bytes[sizeof(soft_extended)] = {};
    soft_extended from_zeroes;
    std::memcpy(&from_zeroes, bytes, sizeof from_zeroes);
    EXPECT_TRUE(from_zeroes == 0);
    EXPECT_FALSE(extended_to_bits(from_zeroes).sign_exponent & 0x8000);
    soft_extended constructed;
    EXPECT_TRUE(same(extended_to_bits(constructed), zero));

    // the shapes of expression the statistics are written in
    soft_extended n = (soft_extended)(uint64_t)4, E = 0.5f, E2 = 0;
    E2 = E2 + E * E;
    E2 += 1.25;
    soft_extended mean = E / n;
    soft_extended variance = (E2 - E * E / n) / n;
    double deviation = (double)variance;
    float mean_out = (float)mean;
    EXPECT_TRUE(n >= 1 && !(n == 1) && n != 2 && n > 3u && n < 5L && n <= 4ull);
    EXPECT_EQ(deviation, (1.5 - 0.0625) / 4); // exact, so the same anywhere
    EXPECT_EQ(mean_out, 0.125f);
    soft_extended a, b, c;
    a = b = c = 0;
    c = -a;
    EXPECT_TRUE(c == 0 && c == a && extended_to_bits(c).sign_exponent == 0x8000);
    EXPECT_TRUE(extended_isnan(soft_extended(0.0) / 0) && !extended_isfinite(E / 0));
    EXPECT_TRUE(extended_isfinite(E) && !extended_isnan(E));

    // every integer width converts exactly; the type the objects use too
    EXPECT_TRUE(same(extended_to_bits(soft_extended(~0ull)), extended_bits{0x403e, ones}));
    EXPECT_TRUE(same(extended_to_bits(soft_extended((long long)INT64_MIN)),
        extended_bits{0xc03e, top}));
    EXPECT_TRUE(same(extended_to_bits(soft_extended(-1)), minus_one));
    zeroed_record record;
    std::memset(static_cast<void *>(&record), 0, sizeof record); // as Pd allocates
    record.sum = record.sum + 1;
    EXPECT_TRUE(record.sum == 1);
    // the names generic code calls without naming the type
    record.sum = extended_compose(true, top | top >> 1, -62);
    EXPECT_TRUE(record.sum == -3 && extended_from_bits(0xc000, top | top >> 1) == record.sum);
    EXPECT_TRUE(same(extended_to_bits(record.sum), extended_bits{0xc000, top | top >> 1}));
}

// ---- the hardware, where there is one

#ifdef MOMENTS_X87_LONG_DOUBLE

unsigned long long setting(const char *name, unsigned long long fallback)
{
    const char *s = std::getenv(name);
    return s && *s ? std::strtoull(s, nullptr, 0) : fallback;
}

// every operand through a volatile, so each operation runs on the x87 and
// none is folded at compile time by the compiler's own rules
long double hardware(extended_bits x)
{
    return extended_from_bits<long double>(x.sign_exponent, x.significand);
}

extended_bits hardware_result(const recorded &c)
{
    volatile long double a = hardware(c.a), b = hardware(c.b);
    volatile float f = reinterpret<float>((uint32_t)c.a.significand);
    volatile double d = reinterpret<double>(c.a.significand);
    long double r = 0;
    switch (c.op)
    {
    case op_add:
        r = a + b;
        break;
    case op_sub:
        r = a - b;
        break;
    case op_mul:
        r = a * b;
        break;
    case op_div:
        r = a / b;
        break;
    case op_compare:
        return {0, comparisons<long double>(a, b)};
    case op_to_float:
        return {0, reinterpret<uint32_t>((float)a)};
    case op_to_double:
        return {0, reinterpret<uint64_t>((double)a)};
    case op_from_float:
        r = f;
        break;
    case op_from_double:
        r = d;
        break;
    }
    return extended_to_bits(r);
}

// the table itself, against the machine it was recorded from
TEST(ExtendedTable, RecordedFromThisHardware)
{
    expect_table(hardware_result, "x87");
}

TEST(ExtendedTable, DigestFromThisHardware)
{
    EXPECT_EQ(digest(hardware_result), recorded_digest);
}

struct mismatches
{
    int count = 0;
    bool report(const char *what, extended_bits a, extended_bits b, extended_bits soft_bits,
        extended_bits hard_bits)
    {
        if (same(soft_bits, hard_bits))
            return true;
        if (++count <= 20)
            ADD_FAILURE() << what << " on " << hex(a) << ", " << hex(b) << ": soft "
                          << hex(soft_bits) << ", x87 " << hex(hard_bits);
        return false;
    }
};

// every binary operation and comparison of a and b, and the conversions
// and tests of a, soft against hard
void check_all(extended_bits a, extended_bits b, mismatches &m)
{
    const op_kind binary[] = {op_add, op_sub, op_mul, op_div, op_compare};
    for (op_kind op : binary)
    {
        recorded c = {op, a, b, {}};
        m.report(op == op_compare ? "compare" : "+-*/", a, {(uint16_t)op, b.significand},
            soft_result(c), hardware_result(c));
    }
    const op_kind unary[] = {op_to_float, op_to_double};
    for (op_kind op : unary)
    {
        recorded c = {op, a, {}, {}};
        m.report(op == op_to_float ? "to float" : "to double", a, {}, soft_result(c),
            hardware_result(c));
    }
    volatile long double h = hardware(a);
    soft_extended s = soft(a);
    long double negated = -h;
    m.report("negate", a, {}, extended_to_bits(-s), extended_to_bits(negated));
    m.report("isnan isfinite", a, {},
        {0, (uint64_t)(extended_isnan(s) | extended_isfinite(s) << 1)},
        {0, (uint64_t)(extended_isnan((long double)h) | extended_isfinite((long double)h) << 1)});
}

TEST(ExtendedHardware, ChosenOperandPairs)
{
    std::vector<extended_bits> v = chosen_operands();
    mismatches m;
    for (extended_bits a : v)
        for (extended_bits b : v)
            check_all(a, b, m);
    EXPECT_EQ(m.count, 0);
}

TEST(ExtendedHardware, RandomOperands)
{
    uint64_t seed = setting("MOMENTS_EXTENDED_SEED", 20261223);
    unsigned long long rounds = setting("MOMENTS_EXTENDED_ROUNDS", 300000);
    SCOPED_TRACE("MOMENTS_EXTENDED_SEED=" + std::to_string(seed));
    operand_source source(seed);
    mismatches m;
    for (unsigned long long i = 0; i < rounds && m.count < 20; i++)
    {
        extended_bits a = source.any();
        extended_bits b = source.second(a);
        check_all(a, b, m);
        check_all(b, a, m);
    }
    EXPECT_EQ(m.count, 0);
}

TEST(ExtendedHardware, FromFloatsAndIntegers)
{
    std::mt19937_64 random(setting("MOMENTS_EXTENDED_SEED", 20261223));
    unsigned long long rounds = setting("MOMENTS_EXTENDED_ROUNDS", 300000);
    mismatches m;
    const uint64_t edges[] = {0, 1, 2, 3, 0x7f800000, 0x7f800001, 0x7fbfffff, 0x7fc00000,
        0x807fffff, 0x7ff0000000000000, 0x7ff0000000000001, 0x7ff7ffffffffffff,
        0x000fffffffffffff, 0x8000000000000001, ones, top, ones >> 1, 1ull << 53};
    for (unsigned long long i = 0; i < rounds && m.count < 20; i++)
    {
        uint64_t r = i < 18 ? edges[i] : random();
        if (i >= 18 && i % 3 == 0)
            r >>= random() % 64; // small integers and float patterns
        volatile float f = reinterpret<float>((uint32_t)r);
        volatile double d = reinterpret<double>(r);
        volatile long long s = (long long)r;
        volatile unsigned long long u = r;
        volatile int si = (int)(uint32_t)r;
        volatile unsigned ui = (uint32_t)r;
        extended_bits tag = {0, r};
        m.report("from float", tag, {}, extended_to_bits(soft_extended(f)),
            extended_to_bits((long double)f));
        m.report("from double", tag, {}, extended_to_bits(soft_extended(d)),
            extended_to_bits((long double)d));
        m.report("from long long", tag, {}, extended_to_bits(soft_extended(s)),
            extended_to_bits((long double)s));
        m.report("from unsigned long long", tag, {}, extended_to_bits(soft_extended(u)),
            extended_to_bits((long double)u));
        m.report("from long", tag, {}, extended_to_bits(soft_extended((long)s)),
            extended_to_bits((long double)(long)s));
        m.report("from unsigned long", tag, {}, extended_to_bits(soft_extended((unsigned long)u)),
            extended_to_bits((long double)(unsigned long)u));
        m.report("from int", tag, {}, extended_to_bits(soft_extended(si)),
            extended_to_bits((long double)si));
        m.report("from unsigned", tag, {}, extended_to_bits(soft_extended(ui)),
            extended_to_bits((long double)ui));
    }
    EXPECT_EQ(m.count, 0);
}

// What a double-precision Pd asks of the type: a double widened, its
// square (106 bits, rounded once to 64), that square and the double added
// to running sums, and results rounded back to double, on doubles of every
// kind: random bit patterns (denormals, infinities and NaNs among them),
// the edges of the double range and doubles with short significands.
TEST(ExtendedHardware, DoubleSteps)
{
    std::mt19937_64 random(setting("MOMENTS_EXTENDED_SEED", 20261223));
    unsigned long long rounds = setting("MOMENTS_EXTENDED_ROUNDS", 300000);
    mismatches m;
    const uint64_t edges[] = {0, 1, 0x000fffffffffffff, 0x0010000000000000, 0x7fefffffffffffff,
        0x7ff0000000000000, 0x7ff0000000000001, 0xfff8000000000000, 0x3ff0000000000001,
        0x5fefffffffffffff, 0x1ff0000000000001, 0x43e0000000000000};
    soft_extended soft_sum = 0, soft_squares = 0;
    long double sum = 0, squares = 0;
    for (unsigned long long i = 0; i < rounds && m.count < 20; i++)
    {
        uint64_t r = i < 12 ? edges[i] : random();
        if (i >= 12 && i % 4 == 0)  // few significant bits: exact squares, ties
            r &= ~0ull << (random() % 53);
        if (i % 64 == 0)  // start the sums over now and then
        {
            soft_sum = soft_squares = 0;
            sum = squares = 0;
        }
        volatile double d = reinterpret<double>(r);
        soft_extended s = d;
        volatile long double h = d;
        extended_bits tag = {0, r};
        m.report("square of a double", tag, {}, extended_to_bits(s * s),
            extended_to_bits(h * h));
        soft_squares = soft_squares + s * s;
        squares = squares + h * h;
        soft_sum = soft_sum + s;
        sum = sum + h;
        m.report("sum of squares", tag, {}, extended_to_bits(soft_squares),
            extended_to_bits(squares));
        m.report("sum", tag, {}, extended_to_bits(soft_sum), extended_to_bits(sum));
        volatile long double total = sum, total_squares = squares;
        m.report("sum to double", tag, {}, {0, reinterpret<uint64_t>((double)soft_sum)},
            {0, reinterpret<uint64_t>((double)total)});
        m.report("squares to double", tag, {}, {0, reinterpret<uint64_t>((double)soft_squares)},
            {0, reinterpret<uint64_t>((double)total_squares)});
    }
    EXPECT_EQ(m.count, 0);
}

TEST(ExtendedHardware, Compose)
{
    std::mt19937_64 random(setting("MOMENTS_EXTENDED_SEED", 20261223));
    unsigned long long rounds = setting("MOMENTS_EXTENDED_ROUNDS", 300000);
    mismatches m;
    for (unsigned long long i = 0; i < rounds && m.count < 20; i++)
    {
        bool negative = random() & 1;
        uint64_t s = random() | top;
        // mostly what the callers pass; some significands without the top
        // bit and exponents past either end take the slow way
        int e = (int)(random() % 400) - 200;
        if (i % 8 == 0)
        {
            s >>= random() % 64;
            e = (int)(random() % 33000) - 16510;
        }
        extended_bits tag = {(uint16_t)negative, s};
        m.report("compose", tag, {0, (uint64_t)(uint32_t)e},
            extended_to_bits(extended_compose<soft_extended>(negative, s, e)),
            extended_to_bits(extended_compose<long double>(negative, s, e)));
    }
    EXPECT_EQ(m.count, 0);
}

#endif

} // namespace
