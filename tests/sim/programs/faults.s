@ Faults the chip takes and runs that stop with output still in the transmitter, one case per
@ build (--defsym CASE_<name>=1). `fault` labels the instruction that faults; `text` is what the
@ program prints before it (through the SCI/LIN at 125 kbaud, flash wait states left at reset).
@ The abort handlers read the fault status and address registers into r10 and r11 and loop.
.include "common.inc"
  .section .vectors, "ax"
  .arm
  b _start
  b .          @ undefined instruction
  b .          @ supervisor call
  b pabort
  b dabort
  b .          @ reserved
  b .          @ IRQ
  b .          @ FIQ
  .text
  .arm
  .global pabort, dabort
pabort:
  mrc p15, 0, r10, c5, c0, 1   @ IFSR
  mrc p15, 0, r11, c6, c0, 2   @ IFAR
  b .
dabort:
  mrc p15, 0, r10, c5, c0, 0   @ DFSR
  mrc p15, 0, r11, c6, c0, 0   @ DFAR
  b .
  .global _start
_start:
  ldr sp, =0x08001000
.ifndef QUIET
  @ the text, then the case at once: the last two characters are still in the transmitter
  SCI_SETUP 0x03000032, 3, 7
  ldr r2, =text
  SEND_TEXT
.endif
@ SCTLR.A (alignment checking) and SCTLR.DZ (divide by zero is undefined) on request
.ifdef STRICT
  mrc p15, 0, r1, c1, c0, 0
  orr r1, r1, #2
  mcr p15, 0, r1, c1, c0, 0
.endif
.ifdef DZ
  mrc p15, 0, r1, c1, c0, 0
  orr r1, r1, #0x80000
  mcr p15, 0, r1, c1, c0, 0
.endif
.ifdef FPU
  VFP_ENABLE r1
.endif
  ldr r0, =0x08000100          @ a word-aligned buffer in RAM
  mov r3, #1
.ifdef CASE_ldm
  add r0, r0, #2
fault:
  ldmia r0, {r1, r2}           @ from 0x08000102
.endif
.ifdef CASE_ldmcond
  cmp r0, r0
  add r0, r0, #2
fault:
  ldmne r0, {r1, r2}           @ condition fails: no fault
.endif
.ifdef CASE_push
  ldr sp, =0x08000FFE
fault:
  push {r4, lr}                @ STMDB to 0x08000ff6
.endif
.ifdef CASE_ldrd
fault:
  ldrd r4, r5, [r0, #2]
.endif
.ifdef CASE_ldr
fault:
  ldr r1, [r0, #1]             @ unaligned: allowed unless SCTLR.A is set
.endif
@ literals: the address is the pc's (the instruction's + 8), word-aligned, plus the offset
.ifdef CASE_ldr_literal
fault:
  ldr r1, [pc, #1]             @ fault + 9: unaligned, allowed unless SCTLR.A is set
.endif
.ifdef CASE_ldrd_literal
fault:
  ldrd r4, r5, [pc, #-3]       @ fault + 5
.endif
.ifdef CASE_vldr
  add r0, r0, #2
fault:
  vldr s0, [r0]
.endif
@ exclusives: aligned to their size whatever SCTLR.A says, and whatever the monitor holds
.ifdef CASE_ldrex
  add r0, r0, #2
fault:
  ldrex r1, [r0]
.endif
.ifdef CASE_strexh
  ldrexh r1, [r0]
  add r0, r0, #1
fault:
  strexh r4, r1, [r0]
.endif
.ifdef CASE_ldrexd
  add r0, r0, #4               @ a word's address, not a doubleword's
fault:
  ldrexd r4, r5, [r0]
.endif
.ifdef CASE_strex_closed
  add r0, r0, #2
fault:
  strex r4, r1, [r0]           @ no LDREX before: it would not store, and faults all the same
.endif
.ifdef CASE_ldrexb
  add r0, r0, #1
  ldrexb r1, [r0]
  strexb r4, r1, [r0]          @ bytes never fault
.endif
@ SRS and RFE: word-aligned whatever SCTLR.A says, SRS at another mode's SP
.ifdef CASE_srs
  cps #0x12
  ldr sp, =0x08000FFE          @ IRQ mode's SP
  cps #0x13
fault:
  srsdb sp!, #0x12             @ to 0x08000ff6
.endif
.ifdef CASE_srs_user
  ldr sp, =0x08000FFE
  cps #0x10
fault:
  srsdb sp!, #0x13             @ User mode: undefined before any alignment fault
.endif
.ifdef CASE_rfe
  add r0, r0, #2
fault:
  rfeia r0
.endif
@ aborts the board raises itself (with --unimplemented warning)
.ifdef CASE_flashwrite
  mov r1, #0x100
fault:
  str r3, [r1]
.endif
.ifdef CASE_nomemory
  ldr r1, =0x30000004
fault:
  ldrh r2, [r1]
.endif
.ifdef CASE_nomemory_fetch
  ldr r1, =0x30000000
fault:
  bx r1
.endif
.ifdef CASE_xn_fetch
  ldr r1, =0xFF000000          @ peripheral space: execute-never in the default memory map
fault:
  bx r1
.endif
.ifdef THUMB
  adr r1, thumb_code + 1
  bx r1
  .thumb
thumb_code:
.endif
.ifdef CASE_strd_thumb
  adds r0, #2
fault:
  strd r4, r5, [r0, #-4]       @ to 0x080000fe
.endif
.ifdef CASE_pop_thumb
  ldr r1, =0x08000FFA
  mov sp, r1
fault:
  pop {r4}
.endif
.ifdef CASE_ldrh_thumb
fault:
  ldrh r1, [r0, r3]            @ from 0x08000101
.endif
.ifdef CASE_ldrex_thumb
  adds r0, #2
fault:
  ldrex r1, [r0, #4]           @ from 0x08000106
.endif
.ifdef CASE_strexd_thumb
  adds r0, #4
fault:
  strexd r4, r2, r3, [r0]      @ to 0x08000104
.endif
.ifdef CASE_srs_thumb
  ldr r1, =0x08000FFE
  mov sp, r1
fault:
  srsia sp, #0x13              @ to 0x08000ffe
.endif
.ifdef CASE_rfe_thumb
  adds r0, #6
fault:
  rfedb r0                     @ from 0x080000fe
.endif
.ifdef CASE_sdiv_thumb
  mov r1, #100
  mov r2, #0
fault:
  sdiv r4, r1, r2
.endif
.ifdef CASE_udiv_thumb
  mov r1, #100
  mov r2, #0
fault:
  udiv r4, r1, r2              @ without DZ: the result is 0
  cmp r4, #0
  beq 1f
  udf #2                       @ a wrong result ends in the undefined instruction's loop
1:
.endif
.ifdef THUMB
  ldr r1, =C$$EXIT
  bx r1
  .arm
.endif
.ifdef CASE_hang
  .global stuck
stuck:
  b .
.endif
.ifdef CASE_undef
fault:
  udf #0
.endif
.ifdef CASE_unimpl
  ldr r0, =0xFFFFFC00        @ RTI: not modelled
fault:
  ldr r1, [r0]
.endif
.ifdef CASE_stop
  .global printed
printed:                     @ the test stops the run here
  nop
.endif
.ifdef CASE_pages
  @ one read and one write in each of 5000 distinct unmodelled pages of the peripheral space
  ldr r0, =0xF0000000
  ldr r2, =5000
1:
  ldr r1, [r0]
  str r1, [r0, #4]
  add r0, r0, #0x1000
  subs r2, r2, #1
  bne 1b
.endif
  EXIT_LOOP
text:
  .asciz "printed before the stop\r\n"
