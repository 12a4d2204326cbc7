/* Clocks, flash wait states and peripheral power. */
#include "system.h"

#include "reg_flash.h"
#include "reg_pcr.h"
#include "reg_system.h"

namespace {

constexpr uint32 kPll1 = 1U << SYS_PLL1;
/* PLL1 may fail to start after a power-on reset; a start that is not valid within the poll budget
   (milliseconds at the oscillator clock, far beyond the lock time) is restarted from off. */
constexpr uint32 kPllStartAttempts = 5U;
constexpr uint32 kPllLockPolls = 0x10000U;

void pll1Enable(void)
{
    systemREG1->CSDISSET = kPll1; /* programmed only while off */
    systemREG1->PLLCTL1 = SYS_PLLCTL1_START;
    systemREG1->PLLCTL2 = SYS_PLLCTL2;
    systemREG1->CSDISCLR = kPll1;
}

bool pll1Valid(void)
{
    for (uint32 attempt = 1U; attempt <= kPllStartAttempts; ++attempt) {
        for (uint32 poll = 0U; poll < kPllLockPolls; ++poll) {
            if ((systemREG1->CSVSTAT & kPll1) != 0U) {
                return true;
            }
        }
        if (attempt < kPllStartAttempts) {
            pll1Enable();
        }
    }
    return false;
}

void peripheralsOn(void)
{
    for (uint32 q = 0U; q < 4U; ++q) {
        pcrREG->PSPWRDWNCLR[q] = 0xFFFFFFFFU;
    }
    pcrREG->PCSPWRDWNCLR0 = 0xFFFFFFFFU;
    pcrREG->PCSPWRDWNCLR1 = 0xFFFFFFFFU;
    systemREG1->CLKCNTL |= SYS_CLKCNTL_PENA;
}

void setRatio(uint32 shift, uint32 divider)
{
    uint32 const v = systemREG1->CLKCNTL & ~(SYS_CLKCNTL_RATIO_MASK << shift);
    systemREG1->CLKCNTL = v | ((divider - 1U) << shift);
}

}  // namespace

extern "C" void systemInit(void)
{
    /* PLL1 locks while the flash and the peripherals are set up. The flash must have its 220 MHz
       wait states before the clock is raised. */
    pll1Enable();
    flashWREG->FRDCNTL = SYS_FRDCNTL_220MHZ;
    peripheralsOn();
    if (!pll1Valid()) {
        handlePLLLockFail();
    }
    /* VCLK2 must never be slower than VCLK: VCLK2R first. */
    setRatio(SYS_CLKCNTL_VCLK2R_SHIFT, 2U);
    setRatio(SYS_CLKCNTL_VCLKR_SHIFT, 2U);
    /* GCLK, HCLK, VCLK from PLL1, also on wake-up; still at /32 of the final frequency. */
    systemREG1->GHVSRC = (SYS_PLL1 << 24U) | (SYS_PLL1 << 16U) | SYS_PLL1;
    /* Final divider /1: 220 MHz. */
    systemREG1->PLLCTL1 = SYS_PLLCTL1_START & ~SYS_PLLDIV_MASK;
}

extern "C" void handlePLLLockFail(void)
{
    for (;;) {
        asm volatile("");
    }
}
