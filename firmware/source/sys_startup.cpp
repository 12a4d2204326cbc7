/* Reset start-up: everything between the reset vector and main, and what follows main.
 *
 * Order, each step relying on the one before:
 *   1. _coreInitRegisters_     defined values in every banked register and d0-d15; FPU on.
 *   2. _coreInitStackPointer_  stacks of FIQ, IRQ, SVC, ABT, UND, SYS; now in System mode.
 *   3. startupEarly            reset cause; ESM group-3 check (stops before the clocks);
 *                              systemInit: PLL1, flash wait states, peripheral power, 220 MHz.
 *   4. _memoryInit_            hardware initialisation of CPU RAM and VIM RAM.
 *   5. _coreEnableRamEcc_      RAM ECC checking, now that every word has valid check bits.
 *   6. startupLate             interrupt manager table and channels; thread pointer.
 *   7. __TI_auto_init_nopinit  .TI.ramfunc copied to RAM, .bss zeroed, .data filled.
 *   8. main, then exit(0), which is the stop loop at C$$EXIT.
 *
 * Self-tests: this start-up runs none. There is no CPU self-test (STC), no memory self-test
 * (PBIST), no ECC/parity self-check and no clock monitor (DCC) test; a failure of the hardware
 * RAM initialisation would hang in its wait loop. The benchmark relies on none of them, and each
 * would need its own failure path before the serial port exists.
 * Processor errata: no Cortex-R4 erratum workaround is applied; the only workaround is the
 * restarted PLL start-up in systemInit.
 *
 * Step 4 overwrites all of CPU RAM, stacks included. _c_int00 is therefore naked (it keeps no
 * frame) and calls each step as a function whose frame is gone when it returns.
 */
#include "autoinit.h"
#include "esm.h"
#include "hal_stdtypes.h"
#include "reg_system.h"
#include "sys_core.h"
#include "sys_vim.h"
#include "system.h"

/* The memories the start-up initialises (step 4). */
#define STARTUP_MEMINIT_MASK (SYS_MSINENA_CPU_RAM | SYS_MSINENA_VIM_RAM)

extern "C" {
int main(void);
void startupEarly(void);
void startupLate(void);
[[noreturn, gnu::noinline]] void esmGroup3Error(void);

/* Thread-pointer value: the TLS block (.data) minus the 8-byte control block that the ARM TLS
   layout puts in front of it; defined by rm46l852.ld. */
extern const uint32 __tls_tp;
}

/* ARM code in every build variant: the reset vector reaches it with B, which cannot change state. */
extern "C" [[gnu::naked, noreturn, gnu::target("arm")]] void _c_int00(void)
{
    asm volatile(
        "bl     _coreInitRegisters_\n\t"
        "bl     _coreInitStackPointer_\n\t"
        "bl     startupEarly\n\t"
        "mov    r0, %0\n\t"
        "bl     _memoryInit_\n\t"
        "bl     _coreEnableRamEcc_\n\t"
        "bl     startupLate\n\t"
        "bl     __TI_auto_init_nopinit\n\t"
        "bl     main\n\t"
        "mov    r0, #0\n\t"
        "bl     exit\n\t"
        :
        : "i"(STARTUP_MEMINIT_MASK));
}

extern "C" void startupEarly(void)
{
    /* Every cause is handled alike: the clocks are brought up from scratch, and the PLL start in
       systemInit copes with the power-on case, where PLL1 may fail to start. The flags are
       cleared once handled so that the next reset reports only its own cause. */
    uint32 const cause = systemREG1->SYSESR & SYS_ESR_RESET_FLAGS;

    if (esmGroup3Status() != 0U) {
        esmGroup3Error();
    }
    systemInit();
    systemREG1->SYSESR = cause;
}

extern "C" void startupLate(void)
{
    vimInit();
    _coreSetThreadPointer_(reinterpret_cast<uint32>(&__tls_tp));
}

/* An error of the highest severity was present at reset (e.g. an uncorrectable ECC error): the
   device is not fit to run, and no output is possible yet. */
extern "C" void esmGroup3Error(void)
{
    for (;;) {
        asm volatile("");
    }
}
