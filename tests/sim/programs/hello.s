@ Prints a text at 9600 8N2 from the reset clock and ends in the stop loop.
.include "common.inc"
  PROGRAM_START
  SCI_SETUP 0x03000032, 715, 7
  ldr r2, =text
  SEND_TEXT
  EXIT_LOOP
text:
  .asciz "Hello, board\n\r"
