/* The C library's double-precision error helpers, for the sweep image's reference sin and cos.

   The library's own helpers compute with a volatile operand held in initialised .data, which the
   placement rules of rm46l852.ld do not provide for (its .data is only zero-filled). These give the
   same results and raise the same floating-point exceptions, with the operand hidden from the
   compiler by an empty asm instead. The reference never reaches them for a scored input: they
   serve NaN, infinite and huge arguments. */
#include <stdint.h>

namespace {
inline double hidden(double v)
{
    asm volatile("" : "+w"(v));
    return v;
}
}  // namespace

extern "C" {

/* Invalid operation: NaN for NaN or an infinity. */
double __math_invalid(double x)
{
    const double d = hidden(x - x);
    return d / d;
}

/* Underflow to a signed zero, raising underflow and inexact. */
double __math_uflow(uint32_t sign)
{
    const double tiny = hidden(0x1p-767);
    return (sign ? -tiny : tiny) * tiny;
}

/* Overflow to a signed infinity, raising overflow and inexact. */
double __math_oflow(uint32_t sign)
{
    const double huge = hidden(0x1p769);
    return (sign ? -huge : huge) * huge;
}

/* x, raising inexact. */
double __math_inexact(double x)
{
    (void)hidden(hidden(1.0) + 0x1p-600);
    return x;
}
}
