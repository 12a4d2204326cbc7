@ Performance-monitor sequences; every result goes to consecutive words from `results` (RAM).
@ Flash wait states are set to 0 first, so each instruction costs one cycle in the simple model.
.include "common.inc"
  PROGRAM_START
  NO_FLASH_WAIT_STATES
  ldr r8, =results
.macro SAVE reg
  str \reg, [r8], #4
.endm
.macro NOPS n
  .rept \n
  nop
  .endr
.endm
  mrc p15, 0, r0, c9, c12, 0  @ [0] PMCR at reset
  SAVE r0
  mov r0, #0x5                @ E | C
  mcr p15, 0, r0, c9, c12, 0
  mov r0, #0x80000000
  mcr p15, 0, r0, c9, c12, 1  @ PMCNTENSET: cycle counter
  mrc p15, 0, r1, c9, c13, 0
  NOPS 10
  mrc p15, 0, r2, c9, c13, 0
  sub r3, r2, r1
  SAVE r3                     @ [1] 11: ten NOPs and the first read
  mov r0, #0xD                @ E | C | D
  mcr p15, 0, r0, c9, c12, 0
  NOPS 639
  mrc p15, 0, r1, c9, c13, 0
  SAVE r1                     @ [2] 640 cycles / 64 = 10
  mov r0, #0x1
  mcr p15, 0, r0, c9, c12, 0  @ E only: divider off
  mov r0, #0x80000000
  mcr p15, 0, r0, c9, c12, 2  @ PMCNTENCLR: stop
  ldr r1, =0xFFFFFFF0
  mcr p15, 0, r1, c9, c13, 0  @ PMCCNTR = 2^32 - 16
  mcr p15, 0, r0, c9, c12, 1  @ start again
  NOPS 31
  mrc p15, 0, r1, c9, c13, 0
  SAVE r1                     @ [3] wrapped: 2^32 - 16 + 32 = 16
  mrc p15, 0, r1, c9, c12, 3
  SAVE r1                     @ [4] PMOVSR: cycle counter overflowed
  mcr p15, 0, r0, c9, c12, 3  @ clear it
  mrc p15, 0, r1, c9, c12, 3
  SAVE r1                     @ [5] PMOVSR cleared
  mov r0, #1
  mcr p15, 0, r0, c9, c12, 5  @ PMSELR = 1
  mov r0, #0x11
  mcr p15, 0, r0, c9, c13, 1  @ PMXEVTYPER = processor cycles
  mov r0, #0
  mcr p15, 0, r0, c9, c13, 2  @ PMXEVCNTR = 0
  mov r0, #2
  mcr p15, 0, r0, c9, c12, 1  @ enable event counter 1
  NOPS 20
  mrc p15, 0, r1, c9, c13, 2
  SAVE r1                     @ [6] 21
  mrc p15, 0, r1, c9, c13, 1
  SAVE r1                     @ [7] event type read back 0x11
  mov r0, #0x3                @ E | P: event counters to zero
  mcr p15, 0, r0, c9, c12, 0
  mrc p15, 0, r1, c9, c13, 2
  SAVE r1                     @ [8] 1: one cycle since the reset
  mrc p15, 0, r1, c9, c12, 0
  SAVE r1                     @ [9] PMCR reads back E, not P
  mov r1, #0x77
  cmp r1, r1                  @ Z set
  mrcne p15, 0, r1, c9, c13, 0
  SAVE r1                     @ [10] condition failed: r1 unchanged (0x77)
  mrceq p15, 0, r2, c9, c13, 0
  mrc p15, 0, r3, c9, c13, 0
  sub r3, r3, r2
  SAVE r3                     @ [11] condition passed: 1
  adr r0, thumb_part + 1
  blx r0
  SAVE r1                     @ [14] after Thumb
  mrc p15, 0, r1, c0, c0, 0
  SAVE r1                     @ [15] MIDR
  EXIT_LOOP
  .thumb
  .thumb_func
thumb_part:
  mrc p15, 0, r2, c9, c13, 0  @ Thumb-2 encoding
  nop
  nop
  mrc p15, 0, r3, c9, c13, 0
  subs r3, r3, r2
  str r3, [r8], #4            @ [12] 3
  movs r1, #0
  cmp r1, #0
  itet ne
  mrcne p15, 0, r1, c9, c13, 0  @ skipped inside the IT block
  moveq r2, #0x55               @ runs: the IT state advanced past the skipped MRC
  movne r2, #0x99               @ skipped: still inside the block
  str r2, [r8], #4            @ [13] 0x55
  movs r1, #0x66
  bx lr
  .arm
  .bss
  .align 2
results:
  .space 64
