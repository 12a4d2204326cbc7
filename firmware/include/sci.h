#ifndef SCI_H
#define SCI_H
/* Polled SCI/LIN driver. */
#include "hal_stdtypes.h"
#include "reg_sci.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per-module transfer state (index 0: SCI/LIN, 1: SCI). Polled operation keeps it idle. */
typedef struct sciTransfer {
    uint32 mode;      /* interrupt-driven directions in use; 0 = polled */
    uint32 tx_length; /* bytes left of an interrupt-driven transmission */
    uint32 rx_length;
} sciTransfer_t;

extern sciTransfer_t g_sciTransfer_t[2U];

/* SCI/LIN at 9600 baud (VCLK 110 MHz), 8N2, asynchronous, TX and RX on, every interrupt off. */
void sciInit(void);
/* Waits until TD can take a character (FLR.TXRDY), then writes it; does not wait for the line. */
void sciSendByte(sciBASE_t *sci, uint8 byte);

#ifdef __cplusplus
}
#endif

#endif
