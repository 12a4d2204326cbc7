#ifndef TYPE_DEFS_H
#define TYPE_DEFS_H

/* Scalar types of the DSP routines; usable from C and C++. */

#include <stdint.h>

typedef float float32_t;  /* IEEE 754 binary32 */
typedef double float64_t; /* IEEE 754 binary64 */

#ifdef __cplusplus
static_assert(sizeof(float32_t) == 4 && sizeof(float64_t) == 8, "float32_t/float64_t must be binary32/binary64");
#else
_Static_assert(sizeof(float32_t) == 4 && sizeof(float64_t) == 8, "float32_t/float64_t must be binary32/binary64");
#endif

#endif /* TYPE_DEFS_H */
