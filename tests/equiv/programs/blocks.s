@ Straight-line code as the emulator translates it, in blocks, for the comparison of the fast path
@ with the per-access reference: a block run from its start and then entered in the middle, with
@ cycle-counter readings inside it; code copied into RAM, run, and replaced by other code of the
@ same length after it was translated (once whole, once a word patched, once a word ahead of the
@ running instruction in its own block); a supervisor call, an undefined instruction and an
@ alignment fault in the middle of a block, each returning to the instruction after it; an IT
@ block whose skipped instructions the emulator does not report. Flash wait states stay at their
@ reset value, so fetches and literal loads cost in both models.
.include "common.inc"
  BLOCKS_START
  ldr r9, =0x08001800         @ code copied here
.ifdef RAM_FIRST
  b copies                    @ the code in RAM before any cycle-counter reading
.endif
  mov r0, #0x5                @ PMCR: E | C
  mcr p15, 0, r0, c9, c12, 0
  mov r0, #0x80000000         @ PMCNTENSET: the cycle counter
  mcr p15, 0, r0, c9, c12, 1

  @ One block from `straight` to the branch back; the second pass enters it at `middle`.
  mov r5, #4
  b straight
again:
  subs r5, r5, #1
  beq copies
  cmp r5, #2
  beq middle
  b straight
straight:
  ldr r1, [r8]
  add r1, r1, #1
  mrc p15, 0, r6, c9, c13, 0  @ a reading inside the block
  str r1, [r8]
middle:
  ldr r2, [r8, #4]
  add r2, r2, r1
  str r2, [r8, #4]
  mrc p15, 0, r7, c9, c13, 0  @ its pair
  ldrb r3, [r8, #1]
  b again

  @ Code in RAM: `first` copied and run twice, `second` over it and run twice, then a word of it
  @ patched and run again.
copies:
  adr r0, first
  bl copy
  blx r9
  blx r9
  adr r0, second
  bl copy
  blx r9
  blx r9
  ldr r1, patch
  str r1, [r9, #4]
  blx r9
  @ A store over the instruction two ahead of it, in the same block.
  adr r0, ahead
  bl copy
  ldr r1, patch
  blx r9
  blx r9
  b faults

copy:                         @ four words from r0 to r9
  ldmia r0, {r1-r4}
  stmia r9, {r1-r4}
  bx lr
first:
  mov r0, #1
  add r0, r0, #2
  add r0, r0, r0
  bx lr
second:
  ldr r0, [r8]
  mul r0, r0, r0
  str r0, [r8, #12]
  bx lr
ahead:
  str r1, [pc, #0]            @ the word at ahead + 8
  mov r0, #1
  mov r0, #2
  bx lr
patch:
  add r0, r0, #3

  @ Exceptions in the middle of a block, each returning to the instruction after it.
faults:
  mov r0, #1
  svc #0
  add r0, r0, #1
  .word 0xE7F000F0            @ permanently undefined
  add r0, r0, #1
  mrc p15, 0, r1, c1, c0, 0   @ SCTLR.A on: the unaligned load below faults
  orr r1, r1, #2
  mcr p15, 0, r1, c1, c0, 0
  ldr r2, [r8, #2]
  add r0, r0, #1
  bic r1, r1, #2
  mcr p15, 0, r1, c1, c0, 0
  str r0, [r8, #16]
  blx thumb
  EXIT_LOOP

  .thumb
  .thumb_func
thumb:
  movs r0, #0
  cmp r0, #1
  ite eq
  addeq r0, r0, #5
  addne r0, r0, #7
  itt eq
  ldreq r1, [r8]
  streq r1, [r8, #8]
  adds r0, r0, #1
  bx lr
