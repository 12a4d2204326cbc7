@ Prints COUNT lines of 64 characters fast (BRS 3: 125 kbaud from the reset clock), then ends in
@ the stop loop, or with SPIN set counts down forever (a long run to interrupt).
.include "common.inc"
  PROGRAM_START
  SCI_SETUP 0x03000032, 3, 7
  ldr r4, =COUNT
9:
  ldr r2, =text
  SEND_TEXT
  subs r4, r4, #1
  bne 9b
.ifdef SPIN
  .global spin
spin:
  subs r5, r5, #1
  b spin
.endif
  EXIT_LOOP
text:
  .asciz "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n"
