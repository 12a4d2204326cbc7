#ifndef HAL_STDTYPES_H
#define HAL_STDTYPES_H
/* Fixed-width names used by the device support, and U32(), which writes a register constant once
   for both languages: unsigned in C and C++, a plain number for the assembler (.S files include
   the register headers for their constants; everything else in them is C-only). */

#ifdef __ASSEMBLER__
#define U32(x) x
#else
#define U32(x) x##U

#include <stdint.h>

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef float float32;
#endif

#endif
