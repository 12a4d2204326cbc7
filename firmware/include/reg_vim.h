#ifndef REG_VIM_H
#define REG_VIM_H
/* Vectored interrupt manager: control registers and the vector table RAM. */
#include "hal_stdtypes.h"

#define VIM_CHANNELS U32(128)

#define VIM_BASE U32(0xFFFFFE00)
#define VIM_RAM_BASE U32(0xFFF82000)
/* Read by the IRQ and FIQ vectors: the handler address of the pending request. */
#define VIM_IRQVECREG U32(0x70)
#define VIM_FIQVECREG U32(0x74)

#ifndef __ASSEMBLER__
#include <stddef.h>

typedef void (*t_isrFuncPTR)(void);

typedef volatile struct vimBase {
    uint32 IRQINDEX;        /* 0x00 */
    uint32 FIQINDEX;        /* 0x04 */
    uint32 rsvd0[2U];       /* 0x08 */
    uint32 FIRQPR[4U];      /* 0x10 1 = FIQ */
    uint32 INTREQ[4U];      /* 0x20 */
    uint32 REQENASET[4U];   /* 0x30 */
    uint32 REQENACLR[4U];   /* 0x40 */
    uint32 WAKEENASET[4U];  /* 0x50 */
    uint32 WAKEENACLR[4U];  /* 0x60 */
    uint32 IRQVECREG;       /* 0x70 */
    uint32 FIQVECREG;       /* 0x74 */
} vimBASE_t;

#ifdef __cplusplus
static_assert(offsetof(vimBASE_t, FIRQPR) == 0x10U, "VIM layout");
static_assert(offsetof(vimBASE_t, REQENASET) == 0x30U, "VIM layout");
static_assert(offsetof(vimBASE_t, REQENACLR) == 0x40U, "VIM layout");
static_assert(offsetof(vimBASE_t, IRQVECREG) == VIM_IRQVECREG, "VIM layout");
static_assert(offsetof(vimBASE_t, FIQVECREG) == VIM_FIQVECREG, "VIM layout");
#endif

#define vimREG ((vimBASE_t *)VIM_BASE)

/* Word 0 is the phantom vector, word n + 1 the handler of channel n. */
typedef volatile struct vimRam {
    t_isrFuncPTR ISR[VIM_CHANNELS];
} vimRAM_t;

#define vimRAM ((vimRAM_t *)VIM_RAM_BASE)
#endif /* !__ASSEMBLER__ */

#endif
