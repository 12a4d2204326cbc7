@ Faults the chip takes and runs that stop with output still in the transmitter, one case per
@ build (--defsym CASE_<name>=1). `fault` labels the instruction that faults; `text` is what the
@ program prints before it (through the SCI/LIN at 125 kbaud, flash wait states left at reset).
.include "common.inc"
  PROGRAM_START
  ldr sp, =0x08001000
.ifndef QUIET
  @ the text, then the case at once: the last two characters are still in the transmitter
  SCI_SETUP 0x03000032, 3, 7
  ldr r2, =text
  SEND_TEXT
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
