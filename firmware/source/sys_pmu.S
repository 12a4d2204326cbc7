@ Cortex-R4 performance monitor. Each routine changes exactly the registers its comment names.
        .syntax unified
        .arm
#include "asm_function.inc"

@ PMCR |= E | P | C | X (0x17); PMOVSR = all ones (every overflow flag cleared); event counters
@ 0, 1, 2 selected in turn through PMSELR and set to event 0x11 (cycles) through PMXEVTYPER.
@ PMCR.D, PMCNTENSET, PMUSERENR and the overflow interrupt enables are left alone.
        function _pmuInit_
        mrc     p15, 0, r0, c9, c12, 0
        orr     r0, r0, #0x17
        mcr     p15, 0, r0, c9, c12, 0
        mvn     r0, #0
        mcr     p15, 0, r0, c9, c12, 3
        mov     r1, #0x11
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

@ PMCR |= E | P | C (0x7).
        function _pmuEnableCountersGlobal_
        mrc     p15, 0, r0, c9, c12, 0
        orr     r0, r0, #0x7
        mcr     p15, 0, r0, c9, c12, 0
        bx      lr
        endfunction _pmuEnableCountersGlobal_

@ PMCR |= P | C (0x6): event counters and cycle counter to zero.
        function _pmuResetCounters_
        mrc     p15, 0, r0, c9, c12, 0
        orr     r0, r0, #0x6
        mcr     p15, 0, r0, c9, c12, 0
        bx      lr
        endfunction _pmuResetCounters_

@ PMCNTENSET = r0 (bit 31 cycle counter, bits 0-2 event counters).
        function _pmuStartCounters_
        mcr     p15, 0, r0, c9, c12, 1
        bx      lr
        endfunction _pmuStartCounters_

@ r0 = PMCCNTR.
        function _pmuGetCycleCount_
        mrc     p15, 0, r0, c9, c13, 0
        bx      lr
        endfunction _pmuGetCycleCount_
