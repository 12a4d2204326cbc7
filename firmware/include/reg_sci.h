#ifndef REG_SCI_H
#define REG_SCI_H
/* SCI/LIN module: the registers used in SCI-compatible mode. */
#include "hal_stdtypes.h"

#define SCILIN_BASE U32(0xFFF7E400) /* the benchmark's serial port */

/* GCR1 fields. */
#define SCI_GCR1_TIMING_ASYNC (U32(1) << 1)
#define SCI_GCR1_STOP_2 (U32(1) << 4)
#define SCI_GCR1_CLOCK_INTERNAL (U32(1) << 5)
#define SCI_GCR1_SWNRST (U32(1) << 7)
#define SCI_GCR1_RXENA (U32(1) << 24)
#define SCI_GCR1_TXENA (U32(1) << 25)

/* FLR flags. */
#define SCI_TX_INT (U32(1) << 8) /* TXRDY: TD can take a character */

/* PIO bits. */
#define SCI_PIN_RX (U32(1) << 1)
#define SCI_PIN_TX (U32(1) << 2)

#ifndef __ASSEMBLER__
#include <stddef.h>

typedef volatile struct sciBase {
    uint32 GCR0;        /* 0x00 module reset */
    uint32 GCR1;        /* 0x04 */
    uint32 GCR2;        /* 0x08 */
    uint32 SETINT;      /* 0x0C */
    uint32 CLEARINT;    /* 0x10 */
    uint32 SETINTLVL;   /* 0x14 */
    uint32 CLEARINTLVL; /* 0x18 */
    uint32 FLR;         /* 0x1C flags */
    uint32 INTVECT0;    /* 0x20 */
    uint32 INTVECT1;    /* 0x24 */
    uint32 FORMAT;      /* 0x28 */
    uint32 BRS;         /* 0x2C baud rate */
    uint32 ED;          /* 0x30 */
    uint32 RD;          /* 0x34 */
    uint32 TD;          /* 0x38 */
    uint32 PIO0;        /* 0x3C pin function */
    uint32 PIO1;        /* 0x40 */
    uint32 PIO2;        /* 0x44 */
    uint32 PIO3;        /* 0x48 */
    uint32 PIO4;        /* 0x4C */
    uint32 PIO5;        /* 0x50 */
    uint32 PIO6;        /* 0x54 */
    uint32 PIO7;        /* 0x58 */
    uint32 PIO8;        /* 0x5C */
} sciBASE_t;

#ifdef __cplusplus
static_assert(offsetof(sciBASE_t, FLR) == 0x1CU, "SCI layout");
static_assert(offsetof(sciBASE_t, BRS) == 0x2CU, "SCI layout");
static_assert(offsetof(sciBASE_t, TD) == 0x38U, "SCI layout");
static_assert(offsetof(sciBASE_t, PIO0) == 0x3CU, "SCI layout");
#endif

#define scilinREG ((sciBASE_t *)SCILIN_BASE)
#endif /* !__ASSEMBLER__ */

#endif
