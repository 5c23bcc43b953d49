/* The x87 precision and rounding the statistics are computed with, whatever
   the caller had set.

   long double is the x87 80-bit format, but the x87 rounds every result to
   the precision its control word selects, not to the type's.  A Linux
   thread starts at a 64-bit significand; a Windows thread starts at 53 bits
   (only a mingw program's main thread is set to 64), and there the same
   messages would give other results.  So each method that computes enters
   at its start and leaves once its results are captured, before anything is
   sent: the objects that receive them run under the caller's word again.

   On x86 entering reads the control word and loads another only when the
   precision or the rounding differ, and leaving loads the caller's back only
   then.  Elsewhere there is no x87 and both do nothing. */

#ifndef PRECISION_HPP
#define PRECISION_HPP

typedef unsigned short moments_control_word;

#if defined(__i386__) || defined(__x86_64__)

/* precision control (bits 8-9) 11: 64-bit significand; rounding control
   (bits 10-11) 00: to nearest.  The exception masks stay the caller's. */
static const moments_control_word moments_precision_bits = 0x0f00;
static const moments_control_word moments_precision_ours = 0x0300;

inline moments_control_word moments_precision_enter()
{
    moments_control_word caller;
    __asm__ __volatile__("fnstcw %0" : "=m"(caller) : : "memory");
    if ((caller & moments_precision_bits) != moments_precision_ours)
    {
        moments_control_word ours = (moments_control_word)(
            (caller & ~moments_precision_bits) | moments_precision_ours);
        __asm__ __volatile__("fldcw %0" : : "m"(ours) : "memory");
    }
    return caller;
}

/* `results` is what the method computed for sending: naming it as an input
   keeps the compiler from finishing any of it after the caller's word is
   back. */
template <typename T>
inline void moments_precision_leave(moments_control_word caller, const T &results)
{
    if ((caller & moments_precision_bits) != moments_precision_ours)
        __asm__ __volatile__("fldcw %0" : : "m"(caller), "m"(results) : "memory");
}

#else

inline moments_control_word moments_precision_enter()
{
    return 0;
}

template <typename T>
inline void moments_precision_leave(moments_control_word, const T &)
{
}

#endif

#endif
