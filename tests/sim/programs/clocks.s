@ Clock bring-up as the firmware's start-up does it (PLL1 x13.75, VCLK = HCLK / 2), then the
@ hardware RAM initialisation.
.include "common.inc"
  PROGRAM_START
  ldr r0, =0xFFFFFF00         @ SYS1
  ldr r1, =0x3F05A400
  str r1, [r0, #0x70]         @ PLLCTL1: NR 6, NF 165, R 32
  ldr r1, =0x3FC0723D
  str r1, [r0, #0x74]         @ PLLCTL2: OD 2
  mov r1, #0x2
  str r1, [r0, #0x38]         @ CSDISCLR: PLL1 on
  .global wait_lock
wait_lock:
  ldr r1, [r0, #0x54]         @ CSVSTAT
  tst r1, #2
  beq wait_lock
  ldr r1, =0x01010001
  str r1, [r0, #0x48]         @ GHVSRC: PLL1
  ldr r1, =0x2005A400
  str r1, [r0, #0x70]         @ R = 1
  ldr r1, =0x01010100
  str r1, [r0, #0xD0]         @ CLKCNTL: PENA, VCLKR = VCLK2R = 1
  .global ram_init
ram_init:
  mov r1, #0xA
  str r1, [r0, #0x5C]         @ MINITGCR
  mov r1, #0x1
  str r1, [r0, #0x60]         @ MSINENA: CPU RAM
2:
  ldr r1, [r0, #0x68]         @ MSTCGSTAT
  tst r1, #0x100
  beq 2b
  mov r1, #0x5
  str r1, [r0, #0x5C]
  .global ram_done
ram_done:
  nop
  EXIT_LOOP
