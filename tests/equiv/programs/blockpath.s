@ What timing by block must get right, one case a variant (CASE_x), each from reset with nothing
@ before it that the block path leaves to the per-instruction hook: a block run from its start
@ and then entered in the middle (blocks.s with RAM_FIRST runs its code copied into RAM, replaced
@ and patched after it was translated, on the block path); a supervisor call, an undefined
@ instruction and a misaligned multiple in the middle of a block; serial output polled by blocks
@ that mix peripheral, RAM and flash accesses; the flash wait states changed in the middle of a
@ block; reads from flash through registers; bases that instructions of the block itself set (an
@ immediate, an address from the pc, another register plus an immediate), in ARM and Thumb. Flash
@ keeps its reset wait states unless a case says.
.include "common.inc"
  BLOCKS_START

.ifdef CASE_middle
  mov r5, #6
  b straight
again:
  subs r5, r5, #1
  beq done
  tst r5, #1
  bne middle
straight:
  ldr r1, [r8]
  add r1, r1, #1
  str r1, [r8]
middle:
  ldr r2, [r8, #4]
  add r2, r2, r1
  stmdb sp!, {r1, r2}
  ldmia sp!, {r3, r4}
  str r4, [r8, #4]
  b again
.endif

.ifdef CASE_svc
  mov r0, #1
  str r0, [r8]
  svc #0
  add r0, r0, #1
  b done
.endif
.ifdef CASE_undef
  mov r0, #1
  str r0, [r8]
  .word 0xE7F000F0            @ permanently undefined
  add r0, r0, #1
  b done
.endif
.ifdef CASE_misaligned
  mov r0, #1
  str r0, [r8]
  add r1, r8, #2
  b 1f                        @ the base from the registers at the entry of the next block
1:
  ldmia r1, {r2, r3}          @ a multiple must be word-aligned: data abort
  add r0, r0, #1
  b done
.endif

.ifdef CASE_poll
  .ifdef NO_WAIT
  NO_FLASH_WAIT_STATES
  .endif
  SCI_SETUP 0x03000022, 15, 7
  ldr r2, =text
  mov r6, #0
1:
  ldrb r3, [r2], #1
  cmp r3, #0
  beq 3f
2:
  str r6, [r8, #8]            @ RAM, peripheral and flash accesses in one block
  ldr r1, [r0, #SCI_FLR]
  ldr r7, [r2, #-1]
  add r6, r6, #1
  tst r1, #FLR_TXRDY
  beq 2b
  str r3, [r0, #SCI_TD]
  b 1b
3:
  ldr r1, [r0, #SCI_FLR]      @ wait until the line is idle
  tst r1, #FLR_TXEMPTY
  beq 3b
  b done
text:
  .asciz "block"
  .align 2
.endif

.ifdef CASE_waits
  mov r1, #0
  ldr r0, =0xFFF87000         @ FRDCNTL: wait states off in the middle of this block
  ldr r2, [r0]
  str r1, [r0]
  add r1, r1, #1
  add r1, r1, #1
  ldr r3, table
  ldr r2, =0x00000F00         @ and on again in the middle of the next
  ldr r4, table + 4
  str r2, [r0]
  add r1, r1, r3
  ldr r5, table + 8
  b done
.endif

.ifdef CASE_flashdata
  adr r1, table               @ a table in flash read through a register, beside RAM data
  mov r4, #3
  b 1f
1:
  ldm r1, {r2, r3}
  ldr r5, [r1, #8]
  str r5, [r8]
  add r2, r2, r3
  subs r4, r4, #1
  bne 1b
  b done
.endif

.ifdef CASE_setregs
  mov r4, #50
  b 1f
1:                            @ ARM: each base set in the block before its access
  mov r1, #0x08000000
  add r2, r1, #0x1000         @ r8's data
  str r4, [r2, #4]
  sub r3, r2, #16
  ldr r5, [r3, #20]
  adr r6, table
  ldr r7, [r6, #4]            @ flash, with its wait states
  movw r9, #0x1010
  movt r9, #0x0800
  str r7, [r9]
  mvn r10, #0
  mov r10, sp
  str r5, [r10, #-4]
  sub r11, sp, #8
  str r5, [r11]
  add r12, r11, #4
  ldr r0, [r12]               @ the word just stored at SP - 4
  subs r4, r4, #1
  bne 1b
  adr r0, 2f + 1
  bx r0
  .thumb
2:
  movs r4, #50
  ldr r9, =SCI_BASE
3:                            @ Thumb, 16- and 32-bit forms; a peripheral read makes the entry
  ldr r0, [r9, #SCI_FLR]      @ work out each access, from the register each base was set from
  movw r1, #0x1000
  movt r1, #0x0800
  ldr r0, [r1]
  mov.w r2, #0x08000000
  addw r3, r2, #0xFF8
  str r4, [r3]
  subw r5, r3, #4
  ldr r6, [r5, #4]
  adr r7, table
  ldr r0, [r7, #8]            @ flash
  add r1, sp, #8
  str r0, [r1, #-16]
  sub sp, #16
  str r0, [sp, #4]
  add sp, #16
  mov r2, r1
  str r0, [r2]
  movs r2, #0                 @ (not a base at the next entry)
  movs r3, r1
  ldr r0, [r3]
  adds r3, #4
  str r0, [r3]
  adds r5, r3, #4
  ldr r0, [r5]
  subs r5, #8
  subs r5, r5, #4
  str r0, [r5]
  subs r4, #1
  bne 3b
  ldr r0, =done
  bx r0
  .arm
  .align 2
.endif

done:
  EXIT_LOOP
table:
  .word 1, 2, 3, 4
