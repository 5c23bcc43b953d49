/* extended: the 80-bit x87 number the statistics are kept in.
   (Interim: the hardware type only; the software type for other
   processors follows.) */

#ifndef EXTENDED_HPP
#define EXTENDED_HPP

#include <cmath>
#include <cstdint>
#include <cstring>

typedef long double extended;

static inline bool extended_isnan(extended x) { return std::isnan(x); }
static inline bool extended_isfinite(extended x) { return std::isfinite(x); }

/* +-significand * 2^exponent, for a significand with its top bit set and a
   normal result: the bit pattern is built directly. */
static inline extended extended_compose(bool negative, uint64_t significand, int exponent)
{
    unsigned char bytes[sizeof(extended)] = {};
    uint16_t sign_exponent = (uint16_t)((negative ? 0x8000 : 0) | (exponent + 63 + 16383));
    std::memcpy(bytes, &significand, 8);
    std::memcpy(bytes + 8, &sign_exponent, 2);
    extended x;
    std::memcpy(&x, bytes, sizeof x);
    return x;
}

#endif
