#ifndef REG_ESM_H
#define REG_ESM_H
/* Error signalling module. */
#include "hal_stdtypes.h"

#define ESM_BASE U32(0xFFFFF500)

#ifndef __ASSEMBLER__
#include <stddef.h>

typedef volatile struct esmBase {
    uint32 EEPAPR1; /* 0x00 */
    uint32 DEPAPR1; /* 0x04 */
    uint32 IESR1;   /* 0x08 */
    uint32 IECR1;   /* 0x0C */
    uint32 ILSR1;   /* 0x10 */
    uint32 ILCR1;   /* 0x14 */
    uint32 SR1[3U]; /* 0x18 group 1, 0x1C group 2, 0x20 group 3 status */
    uint32 EPSR;    /* 0x24 */
    uint32 IOFFHR;  /* 0x28 offset of the highest pending high-level interrupt */
    uint32 IOFFLR;  /* 0x2C */
    uint32 LTCR;    /* 0x30 */
    uint32 LTCPR;   /* 0x34 */
    uint32 EKR;     /* 0x38 */
    uint32 SSR2;    /* 0x3C */
    uint32 IEPSR4;  /* 0x40 */
    uint32 IEPCR4;  /* 0x44 */
    uint32 IESR4;   /* 0x48 */
    uint32 IECR4;   /* 0x4C */
    uint32 ILSR4;   /* 0x50 */
    uint32 ILCR4;   /* 0x54 */
    uint32 SR4;     /* 0x58 group 1 channels 32-63 status */
} esmBASE_t;

#ifdef __cplusplus
static_assert(offsetof(esmBASE_t, SR1) == 0x18U, "ESM layout");
static_assert(offsetof(esmBASE_t, IOFFHR) == 0x28U, "ESM layout");
static_assert(offsetof(esmBASE_t, SR4) == 0x58U, "ESM layout");
#endif

#define esmREG ((esmBASE_t *)ESM_BASE)
#endif /* !__ASSEMBLER__ */

#endif
