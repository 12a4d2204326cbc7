@ Sends eight characters with GCR1 / BRS / FORMAT given by --defsym, polling TXRDY like the
@ serial driver, and records PMCCNTR at every TD write (words from `stamps`).
.include "common.inc"
.macro STAMP                  @ PMCCNTR at the TD write
  mrc p15, 0, r4, c9, c13, 0
  str r4, [r8], #4
.endm
  PROGRAM_START
  ldr r0, =0xFFF87000         @ FRDCNTL: no flash wait states
  mov r1, #0
  str r1, [r0]
  mov r1, #0x5
  mcr p15, 0, r1, c9, c12, 0
  mov r1, #0x80000000
  mcr p15, 0, r1, c9, c12, 1
  SCI_SETUP GCR1, BRS, FORMAT
  ldr r2, =text
  ldr r8, =stamps
  SEND_TEXT STAMP
4:
  ldr r1, [r0, #SCI_FLR]      @ wait until the line is idle
  tst r1, #FLR_TXEMPTY
  beq 4b
  mrc p15, 0, r4, c9, c13, 0
  str r4, [r8], #4
  EXIT_LOOP
text:
  .asciz "U*abcdef"
  .bss
  .align 2
stamps:
  .space 64
