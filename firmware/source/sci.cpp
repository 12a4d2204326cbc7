/* Polled driver of the SCI/LIN module in SCI-compatible (UART) mode. */
#include "sci.h"

#include "system.h"

sciTransfer_t g_sciTransfer_t[2U];

namespace {

constexpr uint32 kBaud = 9600U;

/* Asynchronous timing takes 16 VCLK per bit: prescaler = VCLK / (16 x baud) - 1, rounded. This
   image has no run-time baud-rate change, so no routine computes it while running. */
constexpr uint32 prescalerFor(uint32 baud)
{
    return static_cast<uint32>(static_cast<double>(SYS_VCLK_HZ) / (16.0 * baud) - 1.0 + 0.5);
}
static_assert(prescalerFor(kBaud) == 715U, "9600 baud at VCLK 110 MHz is BRS 715");

}  // namespace

extern "C" void sciInit(void)
{
    sciBASE_t *const sci = scilinREG;

    sci->GCR0 = 0U; /* module reset pulse */
    sci->GCR0 = 1U;
    /* Configured while SWnRST is 0: asynchronous, internal clock, 2 stop bits, no parity,
       idle-line mode, TX and RX enabled. */
    sci->GCR1 = SCI_GCR1_TXENA | SCI_GCR1_RXENA | SCI_GCR1_CLOCK_INTERNAL | SCI_GCR1_STOP_2 |
                SCI_GCR1_TIMING_ASYNC;
    sci->BRS = prescalerFor(kBaud);
    sci->FORMAT = 8U - 1U; /* 8 data bits */
    sci->PIO0 = SCI_PIN_TX | SCI_PIN_RX;
    sci->CLEARINT = 0xFFFFFFFFU;
    sci->CLEARINTLVL = 0xFFFFFFFFU;
    g_sciTransfer_t[0U].mode = 0U;
    g_sciTransfer_t[0U].tx_length = 0U;
    g_sciTransfer_t[0U].rx_length = 0U;
    sci->GCR1 |= SCI_GCR1_SWNRST;
}

extern "C" void sciSendByte(sciBASE_t *sci, uint8 byte)
{
    while ((sci->FLR & SCI_TX_INT) == 0U) {
    }
    sci->TD = byte;
}
