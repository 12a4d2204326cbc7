@ Long workload for the emulation-speed figures: 6 million turns of a call to a leaf that mixes
@ integer work, loads and stores to RAM and single-precision arithmetic, about 120 million
@ instructions in all. Code runs from flash, as the firmware's does.
.include "common.inc"
  PROGRAM_START
  ldr sp, =0x08030000         @ top of RAM
  NO_FLASH_WAIT_STATES
  VFP_ENABLE
  vmov.f32 s1, #1.0
  vmov.f32 s3, #0.5
  ldr r1, =0x08002000
  mov r2, #0
  str r2, [r1]
  str r2, [r1, #8]
  vstr s1, [r1, #12]
  .ifndef TURNS
  .set TURNS, 6000000
  .endif
  ldr r0, =TURNS
1:
  bl leaf
  subs r0, r0, #1
  bne 1b
  EXIT_LOOP

@ 17 instructions a call: push, three loads and three stores, integer and FP arithmetic, pop.
leaf:
  push {r4, r5, lr}
  ldr r2, [r1]
  add r3, r3, r2
  eor r4, r3, r3, lsl #3
  str r4, [r1, #4]
  ldr r5, [r1, #8]
  add r5, r5, #1
  str r5, [r1, #8]
  vldr s0, [r1, #12]
  vadd.f32 s0, s0, s1
  vmul.f32 s2, s0, s3
  vstr s2, [r1, #12]
  and r2, r4, #0xFF
  orr r3, r3, r2
  mov r2, r3, lsr #1
  str r2, [r1]
  pop {r4, r5, pc}
