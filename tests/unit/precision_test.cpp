// The guard the objects compute under, on its own: whatever the caller's
// x87 control word, between enter and leave a long double sum keeps a
// 64-bit significand and rounds to nearest, and leave gives the caller its
// word back, exception masks and all.

#include <cmath>

#include "expect.hpp"
#include "precision.hpp"

namespace {

#if defined(__i386__) || defined(__x86_64__)

TEST(Precision, SixtyFourBitsToNearestInsideTheCallersWordOutside)
{
    const unsigned short original = host::control_word();
    // volatile, so the sums are done at run time under the word in force
    volatile long double one = 1;
    const long double ulp = std::ldexp(1.0L, -63);  // of 1 in 64 bits
    volatile long double tiny = std::ldexp(1.0L, -60), quarter = ulp / 4,
                         three_quarters = 3 * ulp / 4;
    for (unsigned short word : caller_control_words())
        for (unsigned masks : {0x003fu, 0x0032u})
        {
            unsigned short caller = (unsigned short)((word & ~0x003fu) | masks);
            host::set_control_word(caller);
            moments_control_word saved = moments_precision_enter();
            long double results[3] = {one + tiny - one, one + quarter, one + three_quarters};
            moments_precision_leave(saved, results);
            unsigned short after = host::control_word();
            host::set_control_word(original);
            EXPECT_EQ(saved, caller);
            EXPECT_EQ(after, caller) << std::hex << caller;
            EXPECT_EQ(results[0], tiny) << std::hex << caller;
            EXPECT_EQ(results[1], 1.0L) << std::hex << caller;
            EXPECT_EQ(results[2], 1 + ulp) << std::hex << caller;
        }
}

#endif

}  // namespace
