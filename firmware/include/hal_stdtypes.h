#ifndef HAL_STDTYPES_H
#define HAL_STDTYPES_H
/* Fixed-width names used by the device support. */
#include <stdint.h>

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef int32_t sint32;
typedef float float32;
typedef double float64;

#endif
