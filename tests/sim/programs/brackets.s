@ Cycle-counter brackets around code in RAM (copied there from flash first), around code in
@ flash, and around RAM code that reads a constant from flash.
.include "common.inc"
  PROGRAM_START
  ldr sp, =0x08001000
  ldr r0, =__ramcode_load     @ boot-time copy of .ramcode
  ldr r1, =__ramcode_start
  ldr r2, =__ramcode_end
1:
  cmp r1, r2
  ldrlo r3, [r0], #4
  strlo r3, [r1], #4
  blo 1b
  mov r0, #0x5
  mcr p15, 0, r0, c9, c12, 0
  mov r0, #0x80000000
  mcr p15, 0, r0, c9, c12, 1
  ldr r4, =ram_bracket
  blx r4                      @ bracket 1: RAM only
  .global flash_bracket
flash_bracket:
  mrc p15, 0, r1, c9, c13, 0  @ bracket 2: in flash
  nop
  mrc p15, 0, r2, c9, c13, 0
  ldr r4, =ram_reads_flash
  blx r4                      @ bracket 3: RAM code, data from flash
  EXIT_LOOP
  .global flash_constant
flash_constant:
  .word 0x12345678

  .section .ramcode, "ax"
  .arm
  .global ram_bracket
ram_bracket:
  mrc p15, 0, r1, c9, c13, 0
  add r3, r3, #1
  add r3, r3, #1
  mrc p15, 0, r2, c9, c13, 0
  bx lr
  .global ram_reads_flash
ram_reads_flash:
  ldr r5, =flash_constant
  mrc p15, 0, r1, c9, c13, 0
  add r3, r3, #1
  .global flash_read
flash_read:
  ldr r6, [r5]
  mrc p15, 0, r2, c9, c13, 0
  bx lr
  .ltorg
