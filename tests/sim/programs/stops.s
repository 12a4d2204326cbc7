@ One way to stop per build (assembled with --defsym CASE_<name>=1). Each case ends in its own
@ kind of stop; `fault` labels the instruction that causes the exception.
.include "common.inc"
  PROGRAM_START
  ldr sp, =0x08001000
  mov r4, #0x44
.ifdef CASE_undef
fault:
  udf #0
.endif
.ifdef CASE_svc
fault:
  svc #7
.endif
.ifdef CASE_pabt
  ldr r0, =0x20000000        @ nothing there
fault:
  bx r0
.endif
.ifdef CASE_dabt
  ldr r0, =0x20000010
fault:
  ldr r1, [r0]
.endif
.ifdef CASE_hang
  .global stuck
stuck:
  b .
.endif
.ifdef CASE_readhang
  ldr r0, =0xFFFFFF54        @ one read of CSVSTAT, then a hang that polls nothing
  ldr r1, [r0]
  .global stuck
stuck:
  b .
.endif
.ifdef CASE_poll
  ldr r0, =0xFFFFFF54        @ CSVSTAT: source 2 is never valid
  .global wait_src2
wait_src2:
  ldr r1, [r0]
  tst r1, #4
  beq wait_src2
.endif
.ifdef CASE_stall_unmasked
  cpsie i                    @ an interrupt could end the wait below: no stall, the budget ends it
  .set CASE_stall, 1
.endif
.ifdef CASE_stall
  ldr r0, =0xFFF7E41C        @ SCI/LIN FLR: RXRDY, and nothing is ever received
  .global wait_rx
wait_rx:
  ldr r1, [r0]
  tst r1, #0x200
  beq wait_rx
.endif
.ifdef CASE_spin
  ldr r0, =0x7FFFFFFF
  .global spin
spin:
  subs r0, r0, #1
  bne spin
.endif
.ifdef CASE_unimpl
  ldr r0, =0xFFFFFC00        @ RTI: not modelled
fault:
  ldr r1, [r0]
.endif
.ifdef CASE_gap
  ldr r0, =0xFFF7E300        @ beside the SCI frames, in no frame
fault:
  str r4, [r0]
  mov r4, #0x55              @ not reached in error mode
.endif
.ifdef CASE_reserved
  ldr r0, =SCI_BASE
fault:
  ldr r1, [r0, #0x84]        @ reserved offset in the SCI/LIN frame
  ldr r1, [r0, #0x84]        @ the warning comes once
.endif
.ifdef CASE_flashwrite
  ldr r0, =0x00001000
fault:
  str r4, [r0]
.endif
.ifdef CASE_pmuuser
  msr cpsr_c, #0xD0          @ User mode; PMUSERENR.EN is 0
fault:
  mrc p15, 0, r1, c9, c13, 0
.endif
.ifdef CASE_wfi
  .global sleep
sleep:
  wfi
.endif
.ifdef CASE_sdiv
  mov r1, #100
  mov r2, #7
fault:
  .inst 0xE713F211           @ SDIV r3, r1, r2 in ARM state: the R4 has no such instruction
.endif
.ifdef CASE_thumbundef
  adr r0, thumb_code + 1
  bx r0
  .thumb
thumb_code:
  nop
fault:
  udf #1
  .arm
.endif
.ifdef CASE_exitcode
  mov r0, #3
  bl exit
  .equ RTS_SEPARATE, 1
.endif
.ifdef CASE_exitzero
  mov r0, #0
  bl exit
  .equ RTS_SEPARATE, 1
.endif
.ifdef CASE_abort
  mov r0, #0                 @ abort() has no argument: whatever r0 holds, it is a failure
  bl abort
  .equ RTS_SEPARATE, 1
.endif
.ifdef CASE_aliased
  mov r0, #1
  bl exit
  .equ RTS_ALIASED, 1
.endif
.ifdef CASE_vectorhang
  mov r0, #0x14              @ the reserved vector's branch to itself, without an exception
  bx r0
.endif
  EXIT_LOOP
@ The run-time's stop routines: exit and abort apart, or one routine for both (as in the
@ benchmark's run-time).
.ifdef RTS_SEPARATE
  .global exit, abort
  .type exit, %function
exit:
  nop
  b .
  .size exit, . - exit
  .type abort, %function
abort:
  nop
  b .
  .size abort, . - abort
.endif
.ifdef RTS_ALIASED
  .global exit, abort
  .type exit, %function
  .type abort, %function
exit:
abort:
  nop
  b .
  .size exit, . - exit
  .size abort, . - abort
.endif
