#ifndef SYSTEM_H
#define SYSTEM_H
/* Clocks, flash wait states and peripheral power. */
#include "hal_stdtypes.h"
#include "reg_flash.h"

/* OSCIN 16 MHz -> PLL1: /6 (REFCLKDIV 5), x165 (PLLMUL 0xA400), /2 (ODPLL 1), /32 (PLLDIV 31) for
   the switch-over, then /1: GCLK = HCLK = 220 MHz, VCLK = HCLK / 2 = 110 MHz. */
#define SYS_PLLCTL1_START U32(0x3F05A400)
#define SYS_PLLCTL2 U32(0x3FC0723D)
#define SYS_PLLDIV_MASK (U32(0x1F) << 24)
#define SYS_VCLK_HZ U32(110000000)

/* Flash at 220 MHz: 3 data wait states, address set-up wait state, pipeline mode. */
#define SYS_FRDCNTL_220MHZ ((U32(3) << FLASH_RWAIT_SHIFT) | FLASH_ASWSTEN | FLASH_ENPIPE)

#ifndef __ASSEMBLER__
#ifdef __cplusplus
extern "C" {
#endif

/* Starts PLL1 (retrying a start that does not lock), sets flash wait states, powers and releases
   every peripheral, switches GCLK/HCLK/VCLK to PLL1 and raises it to 220 MHz. */
void systemInit(void);
/* PLL1 never became valid: stops here for good. */
__attribute__((noreturn, noinline)) void handlePLLLockFail(void);

#ifdef __cplusplus
}
#endif
#endif /* !__ASSEMBLER__ */

#endif
