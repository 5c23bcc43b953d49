/* The stand-in helpers (libgcc_s.c) against the host's processor: the same
   integer divisions and conversions, through C's operators, which an ARMv6
   compiler turns into calls of the helpers and the host's into
   instructions.  Prints one digest per operation over a fixed set of
   operands (edge cases, then pseudo-random ones of every width); the ARMv6
   run must print what the native one prints. */
#include <stdio.h>
#include <string.h>

typedef unsigned long long u64;

static u64 digest[16];
static void mix(int which, u64 v) { digest[which] = (digest[which] ^ v) * 0x100000001b3ull; }
static u64 bits_of(double x) { u64 b; memcpy(&b, &x, sizeof b); return b; }
static u64 bits_of_float(float x) { unsigned b; memcpy(&b, &x, sizeof b); return b; }

static u64 state = 88172645463325252ull;
static u64 next(void)
{
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    /* every width: keep a random number of low bits */
    return state >> (state & 63);
}

static const u64 edges[] = {0, 1, 2, 3, 7, 0x7fffffffull, 0x80000000ull, 0xffffffffull,
                            0x100000000ull, 0x1fffffffffffffull, 0x20000000000001ull,
                            0x7fffffffffffffffull, 0x8000000000000000ull, ~0ull, ~0ull - 1,
                            0xffffff0000000001ull, 0x8000008000000000ull};

static void one(u64 a, u64 b)
{
    unsigned a32 = (unsigned)a, b32 = (unsigned)b;
    if (b) {
        mix(0, a / b), mix(0, a % b);
        /* (the one quotient that overflows traps on x86) */
        if (!(a == 1ull << 63 && b == ~0ull))
            mix(1, (u64)((long long)a / (long long)b)), mix(1, (u64)((long long)a % (long long)b));
    }
    if (b32) {
        mix(2, a32 / b32), mix(2, a32 % b32);
        if (!((int)a32 == -2147483647 - 1 && (int)b32 == -1))
            mix(3, (unsigned)((int)a32 / (int)b32)), mix(3, (unsigned)((int)a32 % (int)b32));
    }
    mix(4, bits_of((double)a)), mix(5, bits_of((double)(long long)a));
    mix(6, bits_of_float((float)a)), mix(7, bits_of_float((float)(long long)a));
    /* back to integers, from values in range (and a fraction) */
    double d = (double)(a >> 12) + 0.75, n = -(double)(a >> 13) - 0.5;
    mix(8, (u64)d), mix(9, (u64)(long long)n);
    float f = (float)(a >> 41) + 0.5f;
    mix(10, (u64)f), mix(11, (u64)(long long)-f);
}

int main(void)
{
    const int n = sizeof edges / sizeof edges[0];
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            one(edges[i], edges[j]);
    for (int i = 0; i < 200000; i++) {
        u64 a = next();
        one(a, next());
    }
    static const char *names[] = {"udiv64", "sdiv64", "udiv32", "sdiv32", "u64->double",
                                  "s64->double", "u64->float", "s64->float", "double->u64",
                                  "double->s64", "float->u64", "float->s64"};
    for (int i = 0; i < 12; i++)
        printf("%s %016llx\n", names[i], digest[i]);
    return 0;
}
