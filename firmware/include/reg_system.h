#ifndef REG_SYSTEM_H
#define REG_SYSTEM_H
/* Primary system registers (SYS1), the subset the start-up programs. */
#include "hal_stdtypes.h"

#define SYS1_BASE U32(0xFFFFFF00)

/* Offsets the start-up's assembly uses (the memory initialisation runs without a stack). */
#define SYS1_MINITGCR U32(0x5C)
#define SYS1_MSINENA U32(0x60)
#define SYS1_MSTCGSTAT U32(0x68)

/* Clock source numbers (bit positions in CSDIS and CSVSTAT, values in GHVSRC). */
#define SYS_PLL1 U32(1)

/* CLKCNTL fields. */
#define SYS_CLKCNTL_PENA (U32(1) << 8)
#define SYS_CLKCNTL_VCLKR_SHIFT U32(16)
#define SYS_CLKCNTL_VCLK2R_SHIFT U32(24)
#define SYS_CLKCNTL_RATIO_MASK U32(0xF)

/* SYSESR reset-cause flags (write 1 to clear): PORST, OSCRST, WDRST, CPURST, SWRST, EXTRST. */
#define SYS_ESR_RESET_FLAGS U32(0x0000E038)

/* Memory hardware initialisation: MINITGCR keys, MSINENA memories, MSTCGSTAT.MINIDONE. */
#define SYS_MINIT_ENABLE_KEY U32(0xA)
#define SYS_MINIT_DISABLE_KEY U32(0x5)
#define SYS_MSINENA_CPU_RAM (U32(1) << 0) /* both TCM banks */
#define SYS_MSINENA_VIM_RAM (U32(1) << 2)
#define SYS_MINIDONE (U32(1) << 8)

#ifndef __ASSEMBLER__
#include <stddef.h>

typedef volatile struct systemBase1 {
    uint32 rsvd0[12U];  /* 0x00 SYSPC1 ... 0x2C */
    uint32 CSDIS;       /* 0x30 clock source disable */
    uint32 CSDISSET;    /* 0x34 */
    uint32 CSDISCLR;    /* 0x38 */
    uint32 CDDIS;       /* 0x3C clock domain disable */
    uint32 CDDISSET;    /* 0x40 */
    uint32 CDDISCLR;    /* 0x44 */
    uint32 GHVSRC;      /* 0x48 GCLK/HCLK/VCLK source */
    uint32 VCLKASRC;    /* 0x4C */
    uint32 RCLKSRC;     /* 0x50 */
    uint32 CSVSTAT;     /* 0x54 clock source valid */
    uint32 MSTGCR;      /* 0x58 memory self-test global control */
    uint32 MINITGCR;    /* 0x5C memory hardware initialisation key */
    uint32 MSINENA;     /* 0x60 memory select for self-test / initialisation */
    uint32 MSTFAIL;     /* 0x64 */
    uint32 MSTCGSTAT;   /* 0x68 self-test / initialisation done */
    uint32 MINISTAT;    /* 0x6C */
    uint32 PLLCTL1;     /* 0x70 */
    uint32 PLLCTL2;     /* 0x74 */
    uint32 rsvd1[22U];  /* 0x78 ... 0xCC */
    uint32 CLKCNTL;     /* 0xD0 peripheral enable, VCLK ratios */
    uint32 rsvd2[4U];   /* 0xD4 ... 0xE0 */
    uint32 SYSESR;      /* 0xE4 reset cause */
    uint32 rsvd3;       /* 0xE8 */
    uint32 GLBSTAT;     /* 0xEC */
} systemBASE1_t;

#ifdef __cplusplus
static_assert(offsetof(systemBASE1_t, CSDIS) == 0x30U, "SYS1 layout");
static_assert(offsetof(systemBASE1_t, GHVSRC) == 0x48U, "SYS1 layout");
static_assert(offsetof(systemBASE1_t, CSVSTAT) == 0x54U, "SYS1 layout");
static_assert(offsetof(systemBASE1_t, MINITGCR) == SYS1_MINITGCR, "SYS1 layout");
static_assert(offsetof(systemBASE1_t, MSINENA) == SYS1_MSINENA, "SYS1 layout");
static_assert(offsetof(systemBASE1_t, MSTCGSTAT) == SYS1_MSTCGSTAT, "SYS1 layout");
static_assert(offsetof(systemBASE1_t, PLLCTL1) == 0x70U, "SYS1 layout");
static_assert(offsetof(systemBASE1_t, CLKCNTL) == 0xD0U, "SYS1 layout");
static_assert(offsetof(systemBASE1_t, SYSESR) == 0xE4U, "SYS1 layout");
static_assert(offsetof(systemBASE1_t, GLBSTAT) == 0xECU, "SYS1 layout");
#endif

#define systemREG1 ((systemBASE1_t *)SYS1_BASE)
#endif /* !__ASSEMBLER__ */

#endif
