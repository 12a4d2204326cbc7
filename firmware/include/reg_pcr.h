#ifndef REG_PCR_H
#define REG_PCR_H
/* Peripheral central resource: peripheral clock power-down control. */
#include "hal_stdtypes.h"

#define PCR_BASE U32(0xFFFFE000)

#ifndef __ASSEMBLER__
#include <stddef.h>

typedef volatile struct pcrBase {
    uint32 PMPROTSET0;      /* 0x00 */
    uint32 PMPROTSET1;      /* 0x04 */
    uint32 rsvd0[2U];       /* 0x08 */
    uint32 PMPROTCLR0;      /* 0x10 */
    uint32 PMPROTCLR1;      /* 0x14 */
    uint32 rsvd1[2U];       /* 0x18 */
    uint32 PPROTSET[4U];    /* 0x20 */
    uint32 rsvd2[4U];       /* 0x30 */
    uint32 PPROTCLR[4U];    /* 0x40 */
    uint32 rsvd3[4U];       /* 0x50 */
    uint32 PCSPWRDWNSET0;   /* 0x60 */
    uint32 PCSPWRDWNSET1;   /* 0x64 */
    uint32 rsvd4[2U];       /* 0x68 */
    uint32 PCSPWRDWNCLR0;   /* 0x70 */
    uint32 PCSPWRDWNCLR1;   /* 0x74 */
    uint32 rsvd5[2U];       /* 0x78 */
    uint32 PSPWRDWNSET[4U]; /* 0x80 */
    uint32 rsvd6[4U];       /* 0x90 */
    uint32 PSPWRDWNCLR[4U]; /* 0xA0 */
} pcrBASE_t;

#ifdef __cplusplus
static_assert(offsetof(pcrBASE_t, PCSPWRDWNCLR0) == 0x70U, "PCR layout");
static_assert(offsetof(pcrBASE_t, PSPWRDWNSET) == 0x80U, "PCR layout");
static_assert(offsetof(pcrBASE_t, PSPWRDWNCLR) == 0xA0U, "PCR layout");
#endif

#define pcrREG ((pcrBASE_t *)PCR_BASE)
#endif /* !__ASSEMBLER__ */

#endif
