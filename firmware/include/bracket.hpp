/* What a timed bracket is built from besides the routine and the counter reads: compiler barriers
   that emit no instruction, shared by the benchmark and the sweep driver. */
#ifndef RM46_BRACKET_HPP
#define RM46_BRACKET_HPP

#include "hal_stdtypes.h"

/* Under -fno-inline (which defines __NO_INLINE__) an ordinary inline function stays out of line: a
   call to its copy in flash (.text), inside the bracket. There they are forced inline. Otherwise
   the compiler's own choice stands: forcing changes the order it inlines in, and with it the
   registers of the sweep loop, whose code the reference figures were taken with. */
#ifdef __NO_INLINE__
#define RM46_BARRIER __attribute__((always_inline)) inline
#else
#define RM46_BARRIER inline
#endif

namespace bracket {

/* The compiler knows sinf and cosf and would evaluate them at compile time for a constant
   argument. Hiding the value (no instruction) keeps the calls. */
RM46_BARRIER float opaque(float v)
{
    asm("" : "+w"(v));
    return v;
}

template <typename T>
RM46_BARRIER T *opaque_ptr(T *p)
{
    asm("" : "+r"(p));
    return p;
}

/* Pins a result to this point: placed after the second reading, it keeps the widening to double
   and everything else done with the result out of the bracket. */
RM46_BARRIER float settled(float v)
{
    asm volatile("" : "+w"(v)::"memory");
    return v;
}

/* Fixes the values at this point of the code: an empty volatile asm stays between the counter
   readings around it, so whatever is computed from its outputs comes after it. Used on the loop
   state before the first reading and after the second, it keeps the loop's own work (index,
   addresses, bound) out of the brackets. */
template <typename A>
RM46_BARRIER void pin(A &a)
{
    asm volatile("" : "+r"(a));
}
template <typename A, typename B>
RM46_BARRIER void pin(A &a, B &b)
{
    asm volatile("" : "+r"(a), "+r"(b));
}
template <typename A, typename B, typename C>
RM46_BARRIER void pin(A &a, B &b, C &c)
{
    asm volatile("" : "+r"(a), "+r"(b), "+r"(c));
}

RM46_BARRIER unsigned elapsed(uint32 tic, uint32 toc)
{
    return static_cast<unsigned>(toc - tic); /* modulo 2^32 */
}

}  // namespace bracket

#endif
