@ Processor-level start-up routines. They run before, or across, the moments when no stack can
@ be trusted, so they are written without one.
        .syntax unified
        .arm
#include "asm_function.inc"
#include "reg_system.h"
#include "sys_core.h"

@ Every register that any mode can see gets a defined value: the lock-step compare unit of the
@ Cortex-R4F flags a mismatch when a register is read before it was ever written. Enables the FPU
@ (CPACR full access to cp10/cp11, FPEXC.EN) and clears d0-d15; FPSCR keeps its reset value
@ (round to nearest, no flush-to-zero). Called in Supervisor mode straight from reset.
        function _coreInitRegisters_
        mov     r0, lr                  @ r0-r7 are shared by all modes: keep the return there
        mov     r1, #0
        mov     r2, #0
        mov     r3, #0
        mov     r4, #0
        mov     r5, #0
        mov     r6, #0
        mov     r7, #0
        mov     r8, #0
        mov     r9, #0
        mov     r10, #0
        mov     r11, #0
        mov     r12, #0
        mrs     r1, cpsr
        msr     spsr_cxsf, r1           @ Supervisor SPSR
        mov     lr, #0
        msr     cpsr_c, #CPSR_MASKED(CPSR_MODE_FIQ) @ FIQ: r8-r12, sp, lr, SPSR banked
        mov     r8, #0
        mov     r9, #0
        mov     r10, #0
        mov     r11, #0
        mov     r12, #0
        mov     sp, #0
        mov     lr, #0
        msr     spsr_cxsf, r1
        msr     cpsr_c, #CPSR_MASKED(CPSR_MODE_IRQ)
        mov     sp, #0
        mov     lr, #0
        msr     spsr_cxsf, r1
        msr     cpsr_c, #CPSR_MASKED(CPSR_MODE_ABT)
        mov     sp, #0
        mov     lr, #0
        msr     spsr_cxsf, r1
        msr     cpsr_c, #CPSR_MASKED(CPSR_MODE_UND)
        mov     sp, #0
        mov     lr, #0
        msr     spsr_cxsf, r1
        msr     cpsr_c, #CPSR_MASKED(CPSR_MODE_SYS) @ System (the User registers; no SPSR)
        mov     sp, #0
        mov     lr, #0
        msr     cpsr_c, #CPSR_MASKED(CPSR_MODE_SVC) @ back to Supervisor
        mov     sp, #0
        mov     r1, #0

        mrc     p15, 0, r2, c1, c0, 2   @ CPACR
        orr     r2, r2, #CPACR_CP10_CP11_FULL
        mcr     p15, 0, r2, c1, c0, 2
        isb
        mov     r2, #FPEXC_EN
        vmsr    fpexc, r2
        vmov    d0, r1, r1
        vmov    d1, r1, r1
        vmov    d2, r1, r1
        vmov    d3, r1, r1
        vmov    d4, r1, r1
        vmov    d5, r1, r1
        vmov    d6, r1, r1
        vmov    d7, r1, r1
        vmov    d8, r1, r1
        vmov    d9, r1, r1
        vmov    d10, r1, r1
        vmov    d11, r1, r1
        vmov    d12, r1, r1
        vmov    d13, r1, r1
        vmov    d14, r1, r1
        vmov    d15, r1, r1
        mov     r2, #0
        bx      r0
        endfunction _coreInitRegisters_

@ Stack pointers at the tops the linker command file gives, loaded in the order FIQ, IRQ,
@ Supervisor, Abort, Undefined, System; IRQ and FIQ stay masked. Returns in System mode, where
@ main runs; lr is banked, so the return address travels in r0.
        function _coreInitStackPointer_
        mov     r0, lr
        msr     cpsr_c, #CPSR_MASKED(CPSR_MODE_FIQ)
        ldr     sp, =__stack_fiq_top
        msr     cpsr_c, #CPSR_MASKED(CPSR_MODE_IRQ)
        ldr     sp, =__stack_irq_top
        msr     cpsr_c, #CPSR_MASKED(CPSR_MODE_SVC)
        ldr     sp, =__stack_svc_top
        msr     cpsr_c, #CPSR_MASKED(CPSR_MODE_ABT)
        ldr     sp, =__stack_abt_top
        msr     cpsr_c, #CPSR_MASKED(CPSR_MODE_UND)
        ldr     sp, =__stack_und_top
        msr     cpsr_c, #CPSR_MASKED(CPSR_MODE_SYS)
        ldr     sp, =__stack_usr_top
        bx      r0
        .ltorg
        endfunction _coreInitStackPointer_

@ Hardware initialisation of the memories selected in r0 (MSINENA bits): zeroes them with valid
@ ECC/parity. It overwrites all of CPU RAM, the stacks included, so it is a leaf that uses no
@ stack.
        function _memoryInit_
        ldr     r1, =SYS1_BASE
        mov     r2, #SYS_MINIT_ENABLE_KEY
        str     r2, [r1, #SYS1_MINITGCR]
        str     r0, [r1, #SYS1_MSINENA]
memoryInitWait:
        ldr     r2, [r1, #SYS1_MSTCGSTAT]
        tst     r2, #SYS_MINIDONE
        beq     memoryInitWait
        mov     r2, #SYS_MINIT_DISABLE_KEY
        str     r2, [r1, #SYS1_MINITGCR]
        mov     r2, #SYS_MINIDONE       @ write 1 to clear
        str     r2, [r1, #SYS1_MSTCGSTAT]
        bx      lr
        .ltorg
        endfunction _memoryInit_

@ ECC checking of the CPU RAM (ACTLR). Only after the RAM holds valid check
@ bits, i.e. after _memoryInit_, or every read of unwritten RAM would report an error.
        function _coreEnableRamEcc_
        mrc     p15, 0, r0, c1, c0, 1
        orr     r0, r0, #(ACTLR_B0TCMPCEN | ACTLR_B1TCMPCEN)
        dmb
        mcr     p15, 0, r0, c1, c0, 1
        isb
        bx      lr
        endfunction _coreEnableRamEcc_

@ Thread pointer (TPIDRURO, the register the run-time's __aeabi_read_tp returns) = r0.
        function _coreSetThreadPointer_
        mcr     p15, 0, r0, c13, c0, 3
        bx      lr
        endfunction _coreSetThreadPointer_
