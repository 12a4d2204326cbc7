@ Byte and halfword stores to a clear register of a pair (PCR) and a write-1-to-clear register
@ (SYSESR); what they read back afterwards is in r4-r7 at `done`.
.include "common.inc"
  PROGRAM_START
  ldr r0, =0xFFFFE000         @ PCR
  mov r1, #0x01
  strb r1, [r0, #0xA0]        @ PSPWRDWNCLR0 byte 0
  ldr r4, [r0, #0x80]         @ PSPWRDWNSET0
  mov r1, #0x0F
  strb r1, [r0, #0xA3]        @ PSPWRDWNCLR0 byte 3
  ldr r5, [r0, #0x80]
  ldr r0, =0xFFFFFF00         @ SYS1
  mov r1, #0
  strb r1, [r0, #0xE4]        @ SYSESR byte 0
  ldr r6, [r0, #0xE4]
  mov r1, #0x8000
  strh r1, [r0, #0xE4]        @ SYSESR halfword 0: PORST
  ldr r7, [r0, #0xE4]
  .global done
done:
  nop
  EXIT_LOOP
