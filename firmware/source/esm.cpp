/* Error signalling module. */
#include "esm.h"

#include "reg_esm.h"

extern "C" uint32 esmGroup3Status(void)
{
    return esmREG->SR1[2U];
}

/* IOFFHR: 0 nothing pending, 1-32 group 1 channels 0-31, 33-64 group 2 channels 0-31, 65-96 group 1
   channels 32-63. The status bit is write-1-to-clear. Never taken in this image (FIQ stays masked),
   but a vector must lead somewhere sound. */
extern "C" [[gnu::interrupt("FIQ")]] void esmHighInterrupt(void)
{
    uint32 const offset = esmREG->IOFFHR - 1U;

    if (offset < 32U) {
        esmREG->SR1[0U] = 1U << offset;
    } else if (offset < 64U) {
        esmREG->SR1[1U] = 1U << (offset - 32U);
    } else if (offset < 96U) {
        esmREG->SR4 = 1U << (offset - 64U);
    }
}
