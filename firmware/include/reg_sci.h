#ifndef REG_SCI_H
#define REG_SCI_H
/* SCI and SCI/LIN modules: the registers used in SCI-compatible mode. */
#include <stddef.h>

#include "hal_stdtypes.h"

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

#define scilinREG ((sciBASE_t *)0xFFF7E400U) /* the SCI/LIN module: the benchmark's serial port */
#define sciREG ((sciBASE_t *)0xFFF7E500U)    /* the stand-alone SCI, unused */

/* GCR1 fields. */
#define SCI_GCR1_TIMING_ASYNC (1U << 1U)
#define SCI_GCR1_PARITY_ENA (1U << 2U)
#define SCI_GCR1_STOP_2 (1U << 4U)
#define SCI_GCR1_CLOCK_INTERNAL (1U << 5U)
#define SCI_GCR1_SWNRST (1U << 7U)
#define SCI_GCR1_RXENA (1U << 24U)
#define SCI_GCR1_TXENA (1U << 25U)

/* FLR flags. */
#define SCI_TX_INT (1U << 8U) /* TXRDY: TD can take a character */
#define SCI_TXEMPTY (1U << 11U)

/* PIO bits. */
#define SCI_PIN_RX (1U << 1U)
#define SCI_PIN_TX (1U << 2U)

#endif
