/* Minimal layout for the simulator's test programs: code in flash at 0, data in RAM. */
MEMORY {
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 0x00140000
  RAM (rwx)  : ORIGIN = 0x08000000, LENGTH = 0x00030000
}
SECTIONS {
  .text : { *(.vectors) *(.text*) *(.rodata*) } > FLASH
  .ramcode : { *(.ramcode*) } > RAM AT > FLASH
  __ramcode_load = LOADADDR(.ramcode);
  __ramcode_start = ADDR(.ramcode);
  __ramcode_end = ADDR(.ramcode) + SIZEOF(.ramcode);
  .bss (NOLOAD) : { *(.bss*) } > RAM
}
