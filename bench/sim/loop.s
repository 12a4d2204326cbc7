@ Loops for the emulation-speed benchmark (--defsym MIXED=1: with a load and a store per turn,
@ the shape of ordinary code; otherwise registers only). 2 million turns of 7 instructions.
.include "common.inc"
  PROGRAM_START
  ldr r0, =2000000
  ldr r1, =0x08002000
1:
.ifdef MIXED
  ldr r2, [r1]
  add r3, r3, r2
  str r3, [r1, #4]
.else
  add r2, r2, #3
  add r3, r3, r2
  eor r6, r6, r3
.endif
  eor r4, r4, r3, lsl #1
  add r5, r5, #1
  subs r0, r0, #1
  bne 1b
  EXIT_LOOP
