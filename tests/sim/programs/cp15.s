@ System registers as a program leaves them. Every value written comes from the table `written`,
@ which the test reads back to know what to expect; `set_counter` is where the test sets PMCCNTR.
@ Flash wait states are set to 0 first, so each instruction costs one cycle in the simple model.
.include "common.inc"
  PROGRAM_START
  NO_FLASH_WAIT_STATES
  ldr r7, =written
  ldr r8, =results
  mrc p15, 0, r0, c1, c0, 1   @ ACTLR, read-modify-write as a start-up enables RAM ECC
  ldr r1, [r7, #0]
  orr r0, r0, r1
  mcr p15, 0, r0, c1, c0, 1
  mrc p15, 0, r1, c1, c0, 1
  str r1, [r8], #4            @ [0] ACTLR read back
  mrc p15, 0, r1, c1, c0, 0
  str r1, [r8], #4            @ [1] SCTLR
  ldr r0, [r7, #4]
  mcr p15, 0, r0, c1, c0, 2   @ CPACR
  isb
  ldr r0, [r7, #8]
  vmsr fpexc, r0
  ldr r0, [r7, #12]
  vmsr fpscr, r0
  ldr r0, [r7, #16]
  mcr p15, 0, r0, c13, c0, 3  @ TPIDRURO
  ldr r0, [r7, #20]
  mcr p15, 0, r0, c9, c12, 0  @ PMCR
.macro EVENT_TYPE counter, offset
  mov r0, #\counter
  mcr p15, 0, r0, c9, c12, 5  @ PMSELR
  ldr r1, [r7, #\offset]
  mcr p15, 0, r1, c9, c13, 1  @ PMXEVTYPER
.endm
  EVENT_TYPE 0, 24
  EVENT_TYPE 1, 28
  EVENT_TYPE 2, 32
  ldr r1, [r7, #36]
  mcr p15, 0, r1, c9, c13, 2  @ PMXEVCNTR of counter 2
  ldr r0, [r7, #40]
  mcr p15, 0, r0, c9, c12, 5  @ PMSELR, last selection
  ldr r0, [r7, #44]
  mcr p15, 0, r0, c9, c14, 1  @ PMINTENSET
  ldr r0, [r7, #48]
  mcr p15, 0, r0, c9, c14, 0  @ PMUSERENR
  ldr r0, [r7, #52]
  mcr p15, 0, r0, c9, c12, 1  @ PMCNTENSET
  .global set_counter
set_counter:
  mrc p15, 0, r1, c9, c13, 0
  .rept 31
  nop
  .endr
  mrc p15, 0, r2, c9, c13, 0
  str r1, [r8], #4            @ [2] first reading
  str r2, [r8], #4            @ [3] 32 cycles later
  EXIT_LOOP
  .section .rodata
  .align 2
  .global written
written:
  .word 0x0C000000            @ ACTLR bits ORed in: B1TCMPCEN, B0TCMPCEN
  .word 0x00F00000            @ CPACR: cp10 and cp11 full access
  .word 0x40000000            @ FPEXC.EN
  .word 0x00C00000            @ FPSCR: round towards zero
  .word 0x0800ABC8            @ TPIDRURO
  .word 0x00000011            @ PMCR: E, X
  .word 0x11, 0x08, 0x00      @ PMXEVTYPER of counters 0, 1, 2
  .word 0x1234                @ PMXEVCNTR of counter 2 (software increments only: stays)
  .word 1                     @ PMSELR
  .word 0x4                   @ PMINTENSET
  .word 1                     @ PMUSERENR
  .word 0x80000004            @ PMCNTENSET: cycle counter and counter 2
  .bss
  .align 2
  .global results
results:
  .space 16
