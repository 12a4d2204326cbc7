@ The addressing modes of the loads and stores, in ARM and Thumb state, for the comparison of the
@ fast path with the per-access reference: immediate and register offsets with every shift,
@ pre- and post-indexing with writeback, every block-transfer direction, literals, conditions
@ that pass and fail, IT blocks, table branches, unaligned and 64-bit-word-crossing accesses,
@ narrow stores read back at once, flash and peripheral reads, VFP single, double and multiple.
.include "common.inc"
  PROGRAM_START
  ldr sp, =0x08030000
  VFP_ENABLE
  ldr r1, =0x08001000
  mov r2, #4
  mov r3, #0x55
  @ word and byte, immediate and register offsets
  str r3, [r1]
  str r3, [r1, #4]!
  ldr r4, [r1], #-4
  ldr r4, [r1, r2]
  add r1, r1, #16
  ldr r4, [r1, -r2]
  ldr r4, [r1, r2, lsl #2]
  ldr r4, [r1, -r2, lsl #1]!
  ldr r4, [r1, r2, lsr #1]
  ldr r4, [r1, r2, asr #2]
  ldr r4, [r1, r2, ror #1]
  ldr r4, [r1], -r2, lsl #1
  adds r0, r2, #0              @ C clear: RRX of 4 is 2
  ldr r4, [r1, r2, rrx]
  ldr r6, =0x88000FFE          @ with C set, RRX of 4 is 0x80000002: wraps back to 0x08001000
  cmp r2, #0
  ldr r4, [r6, r2, rrx]
  strb r3, [r1, #5]
  ldr r4, [r1, #4]             @ read back the word the byte store left partial
  ldrb r4, [r1, #3]
  strb r3, [r1], #1
  ldrb r4, [r1, -r2]!
  @ halfword, signed, dual
  ldr r1, =0x08001100
  strh r3, [r1, #2]
  ldrh r4, [r1, #2]
  ldrsh r4, [r1, r2]
  ldrsb r4, [r1, -r2]!
  ldrh r4, [r1], #2
  strh r3, [r1], -r2
  ldrsb r4, [r1, #3]
  ldr r1, =0x08001180          @ LDRD/STRD fault on an address that is not a word's
  ldrd r4, r5, [r1, #8]
  strd r4, r5, [r1, #-8]!
  ldrd r4, r5, [r1], r2
  strd r4, r5, [r1, -r2]
  @ unaligned, and across a 64-bit word
  ldr r4, [r1, #1]
  ldr r4, [r1, #7]
  str r4, [r1, #6]
  ldrh r4, [r1, #7]
  strh r4, [r1, #3]
  ldr r4, [r1, #3]
  @ block transfers
  ldr r1, =0x08001200
  stmia r1, {r2-r5}
  stmib r1, {r2-r5}
  stmda r1, {r2-r5}
  stmdb r1, {r2-r5}
  ldmia r1!, {r4-r7}
  ldmib r1, {r4-r5}
  ldmda r1!, {r4-r7}
  ldmdb r1, {r4, r6, r8}
  stmdb r1!, {r2}
  push {r4-r7}
  pop {r4-r7}
  push {lr}
  pop {lr}
  @ conditions that pass and fail
  cmp r2, #4
  ldreq r4, [r1]
  ldrne r4, [r1, #4]
  streq r4, [r1, #8]
  strne r4, [r1, #12]
  ldmeq r1, {r4, r5}
  ldmne r1, {r4, r5}
  strheq r4, [r1, #2]
  ldrdne r4, r5, [r1]
  @ literals, flash and peripheral reads
  ldr r4, =0x12345678
  ldr r4, [pc, #-8]
  adr r6, flash_words
  ldr r4, [r6]
  ldrd r4, r5, [r6, #4]
  ldm r6, {r4, r5, r7}
  ldrb r4, [r6, #9]
  ldr r0, =SCI_BASE
  ldr r4, [r0, #SCI_FLR]
  @ VFP
  ldr r1, =0x08001300
  vldr s0, [r1]
  vldr d1, [r1, #8]
  vstr d1, [r1, #-8]
  vstr s0, [r1, #20]
  vldmia r1, {s0-s3}
  vstmdb r1!, {d0-d1}
  vldmia r1!, {d0-d1}
  vstmia r1, {s4-s6}
  vpush {d8}
  vpop {d8}
  vldr s2, flash_words
  vldr d2, [r6, #8]
  cmp r2, #4
  vldreq s4, [r1]
  vldrne s5, [r1, #4]
  vstmiane r1, {s0-s1}
  pld [r1, #64]
  adr r0, thumb_part + 1
  bx r0
  .ltorg

  .align 3
flash_words:
  .word 0x11111111, 0x22222222, 0x33333333, 0x44444444

  .thumb
  .thumb_func
thumb_part:
  ldr r1, =0x08001400
  movs r2, #4
  movs r3, #0x66
  @ 16-bit encodings
  str r3, [r1, #4]
  ldr r4, [r1, #4]
  str r4, [r1, r2]
  ldr r4, [r1, r2]
  strb r3, [r1, #1]
  ldrb r4, [r1, #1]
  strb r3, [r1, r2]
  ldrb r4, [r1, r2]
  strh r3, [r1, #2]
  ldrh r4, [r1, #2]
  strh r3, [r1, r2]
  ldrh r4, [r1, r2]
  ldrsb r4, [r1, r2]
  ldrsh r4, [r1, r2]
  sub sp, #8
  str r4, [sp, #4]
  ldr r4, [sp, #4]
  add sp, #8
  push {r4, lr}
  pop {r4}
  pop {r5}
  ldr r4, =0x87654321
  stmia r1!, {r4, r5}
  ldmia r1!, {r4, r5}
  ldmia r1, {r1, r4}
  @ 32-bit encodings
  ldr r1, =0x08001500
  ldr.w r4, [r1, #0x100]
  ldr r4, [r1, #-4]
  ldr r4, [r1, #4]!
  ldr r4, [r1], #-4
  str r4, [r1, #-8]!
  str r4, [r1], #8
  ldr.w r4, [r1, r2, lsl #2]
  str.w r4, [r1, r2, lsl #1]
  ldrb.w r4, [r1, #-1]
  ldrsh.w r4, [r1, #2]
  ldrsb.w r4, [r1, r2]
  strh.w r3, [r1, #6]
  strb.w r3, [r1, #7]
  ldr.w r4, [r1, #1]
  ldr.w r4, [r1, #7]
  ldrh.w r4, [r1, #7]
  ldr.w r4, thumb_words
  ldrb.w r4, thumb_words + 3
  ldrd r4, r5, [r1, #8]!
  strd r4, r5, [r1], #-8
  ldrd r4, r5, thumb_words
  ldmdb r1, {r4-r6}
  stmia.w r1, {r4-r6}
  stmdb r1!, {r4, r5}
  ldmia.w r1!, {r4, r5}
  push.w {r4-r8, lr}
  pop.w {r4-r8, lr}
  pld [r1, #32]
  pld [r1, #-8]
  @ IT blocks: passing and failing loads and stores
  cmp r2, #4
  itte eq
  ldreq r4, [r1]
  streq r4, [r1, #4]
  ldrne r4, [r1, #8]
  ite ne
  strne r4, [r1, #12]
  ldrdeq r4, r5, [r1]
  it ne
  popne {r4, r5}
  @ table branches
  movs r2, #1
  tbb [pc, r2]
tbb_table:
  .byte (tbb_0 - tbb_table) / 2
  .byte (tbb_1 - tbb_table) / 2
tbb_0:
  nop
tbb_1:
  tbh [pc, r2, lsl #1]
tbh_table:
  .hword (tbh_0 - tbh_table) / 2
  .hword (tbh_1 - tbh_table) / 2
tbh_0:
  nop
tbh_1:
  ldr r0, =tbb_words
  tbb [r0, r2]
  .align 1
tbb_2:
  nop
tbb_3:
  @ VFP in Thumb state
  vldr s0, [r1]
  vstr d0, [r1, #16]
  vldmia r1!, {s0-s2}
  vpush {s16-s17}
  vpop {s16-s17}
  vldr s3, thumb_words
  adr r0, arm_end
  bx r0

  .align 2
thumb_words:
  .word 0x55555555, 0x66666666, 0x77777777
tbb_words:
  .byte 0, (tbb_3 - tbb_2) / 2 + 0
  .ltorg
  .align 2
  .arm
arm_end:
  EXIT_LOOP
