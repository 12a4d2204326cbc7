@ Cortex-R4 performance monitor. Each routine changes exactly the registers its comment names.
        .syntax unified
        .arm
#include "asm_function.inc"
#include "sys_pmu.h"

@ PMCR |= E | P | C | X; PMOVSR = all ones (every overflow flag cleared); event counters 0, 1, 2
@ selected in turn through PMSELR and set to the cycle event through PMXEVTYPER.
@ PMCR.D, PMCNTENSET, PMUSERENR and the overflow interrupt enables are left alone.
        function _pmuInit_
        mrc     p15, 0, r0, c9, c12, 0
        orr     r0, r0, #(PMCR_E | PMCR_P | PMCR_C | PMCR_X)
        mcr     p15, 0, r0, c9, c12, 0
        mvn     r0, #0
        mcr     p15, 0, r0, c9, c12, 3
        mov     r1, #PMU_EVENT_CYCLE
        mov     r0, #0
        mcr     p15, 0, r0, c9, c12, 5
        isb                             @ the selection must take effect before PMXEVTYPER
        mcr     p15, 0, r1, c9, c13, 1
        mov     r0, #1
        mcr     p15, 0, r0, c9, c12, 5
        isb
        mcr     p15, 0, r1, c9, c13, 1
        mov     r0, #2
        mcr     p15, 0, r0, c9, c12, 5
        isb
        mcr     p15, 0, r1, c9, c13, 1
        bx      lr
        endfunction _pmuInit_

@ PMCR |= E | P | C.
        function _pmuEnableCountersGlobal_
        mrc     p15, 0, r0, c9, c12, 0
        orr     r0, r0, #(PMCR_E | PMCR_P | PMCR_C)
        mcr     p15, 0, r0, c9, c12, 0
        bx      lr
        endfunction _pmuEnableCountersGlobal_

@ PMCR |= P | C: event counters and cycle counter to zero.
        function _pmuResetCounters_
        mrc     p15, 0, r0, c9, c12, 0
        orr     r0, r0, #(PMCR_P | PMCR_C)
        mcr     p15, 0, r0, c9, c12, 0
        bx      lr
        endfunction _pmuResetCounters_

@ PMCNTENSET = r0 (bit 31 cycle counter, bits 0-2 event counters).
        function _pmuStartCounters_
        mcr     p15, 0, r0, c9, c12, 1
        bx      lr
        endfunction _pmuStartCounters_
