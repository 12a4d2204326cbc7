@ Faults the chip takes and runs that stop with output still in the transmitter, one case per
@ build (--defsym CASE_<name>=1). `fault` labels the instruction that faults; `text` is what the
@ program prints before it (through the SCI/LIN at 125 kbaud, flash wait states left at reset).
.include "common.inc"
  PROGRAM_START
  ldr sp, =0x08001000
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
