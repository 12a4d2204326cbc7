@ Exclusives, CLREX, SRS and RFE, in ARM and Thumb state, for the comparison of the fast path with
@ the per-access reference: a store exclusive accesses memory only while the monitor is open at
@ its address, so the cases open, close and miss it (another address, CLREX, a second STREX, a
@ condition that fails, an exception in between); SRS to the current mode's SP and to other
@ modes' banked SPs in every direction, with and without writeback; RFE in every direction.
.include "common.inc"
  .section .vectors, "ax"
  .arm
  b _start
  b .          @ undefined instruction
  b svc        @ supervisor call: returns at once
  b .          @ prefetch abort
  b .          @ data abort
  b .          @ reserved
  b .          @ IRQ
  b .          @ FIQ
  .text
  .arm
svc:
  movs pc, lr
  .global _start
_start:
  @ a stack for the modes SRS writes to (Abort, IRQ, System), then back to Supervisor
  cps #0x17
  ldr sp, =0x08002000
  cps #0x12
  ldr sp, =0x08002100
  cps #0x1F
  ldr sp, =0x08002200
  cps #0x13
  ldr sp, =0x08002300
  ldr r0, =0x08001000
  mov r1, #7
  str r1, [r0]
  @ word: open and store, store again with the monitor closed
  ldrex r2, [r0]
  strex r3, r1, [r0]
  strex r3, r1, [r0]
  @ the value changed in between: the emulator still reads and writes
  ldrex r2, [r0]
  add r1, r1, #1
  str r1, [r0]
  strex r3, r1, [r0]
  @ closed by CLREX, missed at another address, kept past a STREX whose condition fails
  ldrex r2, [r0]
  clrex
  strex r3, r1, [r0]
  ldrex r2, [r0]
  strex r3, r1, [r0, #0]
  ldrex r2, [r0]
  add r6, r0, #4
  strex r3, r1, [r6]
  strex r3, r1, [r0]
  cmp r0, r0
  ldrex r2, [r0]
  strexne r3, r1, [r0]
  strexeq r3, r1, [r0]
  ldrexne r2, [r6]
  strex r3, r1, [r6]
  @ an exception between the load and the store
  ldrex r2, [r0]
  svc #0
  strex r3, r1, [r0]
  @ byte, halfword, doubleword, and sizes that differ between the load and the store
  ldrexb r2, [r0]
  strexb r3, r1, [r0]
  ldrexh r2, [r0]
  strexh r3, r1, [r0]
  ldrexd r4, r5, [r0]
  strexd r3, r4, r5, [r0]
  ldrexb r2, [r0]
  strex r3, r1, [r0]
  ldrexd r4, r5, [r0]
  strexh r3, r1, [r0]
  @ SRS: this mode's SP and banked ones, every direction
  srsdb sp!, #0x13
  srsia sp!, #0x13
  srsda sp, #0x17
  srsib sp, #0x12
  srsdb sp!, #0x1F
  srsia sp, #0x1F
  @ RFE: every direction, each returning to the next step with the CPSR it read
  mrs r7, cpsr
  ldr r0, =0x08001100
  adr r8, 1f
  str r8, [r0]
  str r7, [r0, #4]
  rfeia r0
1:
  adr r8, 2f
  str r8, [r0, #4]
  str r7, [r0, #8]
  rfeib r0!
2:
  adr r8, 3f
  str r8, [r0, #-4]
  str r7, [r0]
  rfeda r0
3:
  adr r8, 4f
  str r8, [r0, #-8]
  str r7, [r0, #-4]
  rfedb r0!
4:
  @ into Thumb state through RFE
  adr r8, thumb_part + 1
  orr r9, r7, #0x20
  str r8, [r0]
  str r9, [r0, #4]
  rfeia r0
  .ltorg

  .thumb
  .thumb_func
thumb_part:
  ldr r0, =0x08001200
  movs r1, #9
  str r1, [r0, #8]
  ldrex r2, [r0, #8]
  strex r3, r1, [r0, #8]
  strex r3, r1, [r0, #8]
  ldrex r2, [r0]
  clrex
  strex r3, r1, [r0]
  ldrexb r2, [r0]
  strexb r3, r1, [r0]
  ldrexh r2, [r0]
  strexh r3, r1, [r0]
  ldrexd r4, r5, [r0]
  strexd r3, r4, r5, [r0]
  ldrex r2, [r0, #4]
  strexd r3, r4, r5, [r0]
  cmp r0, r0
  ldrex r2, [r0]
  ite ne
  strexne r3, r1, [r0]
  strexeq r3, r1, [r0]
  srsdb sp!, #0x13
  srsia sp, #0x17
  srsdb sp, #0x12
  @ RFE in Thumb: DB and IA, back to ARM state for the end
  mrs r7, cpsr
  bic r7, r7, #0x20
  adr r8, arm_end
  ldr r0, =0x08001300
  str r8, [r0, #-8]
  str r7, [r0, #-4]
  rfedb r0
  .ltorg
  .align 2
  .arm
arm_end:
  EXIT_LOOP
