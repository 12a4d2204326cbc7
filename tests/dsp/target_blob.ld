/* The DSP objects alone, linked at address 0 for running their target code in an emulator. */
ENTRY(arm_sin_f32)
SECTIONS
{
  . = 0x0;
  .text : { *(.text .text.*) }
  .rodata : ALIGN(4) { *(.rodata .rodata.*) }
  .data : { *(.data .data.* .bss .bss.* COMMON) }
  ASSERT(SIZEOF(.data) == 0, "the DSP routines must not have writable data")
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab*) }
}
