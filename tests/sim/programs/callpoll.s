@ A function to call after the run stops at `ready`: it sends a text through the SCI/LIN at
@ 9600 baud, so its second byte waits a frame for the transmitter, polling (a poll time skips).
.include "common.inc"
  PROGRAM_START
  ldr sp, =0x08001000
  ldr r0, =0xFFFFFF00         @ SYS1
  ldr r1, [r0, #0xD0]
  orr r1, r1, #0x100
  str r1, [r0, #0xD0]         @ CLKCNTL: PENA
  SCI_SETUP 0x03000032, 715, 7
  .global ready
ready:
  nop
  EXIT_LOOP

  .global send
send:
  push {r4, lr}
  ldr r0, =SCI_BASE
  ldr r2, =text
  SEND_TEXT
  pop {r4, pc}
text:
  .asciz "abc"
