@ Prints a text at 9600 8N2 from the reset clock and ends in the stop loop.
.include "common.inc"
  VECTORS
  .text
  .arm
  .global _start
_start:
  SCI_SETUP 0x03000032, 715, 7
  ldr r2, =text
1:
  ldrb r3, [r2], #1
  cmp r3, #0
  beq 3f
2:
  ldr r1, [r0, #SCI_FLR]
  tst r1, #FLR_TXRDY
  beq 2b
  str r3, [r0, #SCI_TD]
  b 1b
3:
  EXIT_LOOP
text:
  .asciz "Hello, board\n\r"
