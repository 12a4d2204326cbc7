/* RM46L852 memory map and section placement of the benchmark image.
 *
 * Flash 0x00000000: .intvecs (32 bytes), at 0x20 the stored copy of .TI.ramfunc, .text, .const,
 *                   .cinit, .binit.
 * RAM 0x08000000:   stacks up to 0x080014FF, at 0x08001500 .TI.ramfunc, then .bss, then .data.
 *
 * .TI.ramfunc holds everything that can run or be read between the two cycle-counter readings of
 * a measurement, so that flash wait states never enter a count. It is linked for RAM and copied
 * there by the copy table (.binit) before main. Calls between flash and RAM are out of reach of a
 * direct branch; ld adds a long-branch stub next to the caller, inside the caller's section.
 */
ENTRY(_c_int00)

MEMORY
{
    VECTORS (rx)  : ORIGIN = 0x00000000, LENGTH = 0x00000020
    FLASH   (rx)  : ORIGIN = 0x00000020, LENGTH = 0x0013FFE0
    STACKS  (rw)  : ORIGIN = 0x08000000, LENGTH = 0x00001500
    RAM     (rwx) : ORIGIN = 0x08001500, LENGTH = 0x0002EB00
}

/* Where the timed code runs. The comparison image rm46_bench_flash.elf is linked from a copy of
 * this file in which only this line names FLASH instead (firmware/CMakeLists.txt). */
REGION_ALIAS("TIMED", RAM);

/* Full-descending stacks: top of each mode's stack. main runs on the User/System stack. */
__stack_usr_top = ORIGIN(STACKS) + 0x1000;  /* 4 KiB */
__stack_svc_top = ORIGIN(STACKS) + 0x1100;
__stack_fiq_top = ORIGIN(STACKS) + 0x1200;
__stack_irq_top = ORIGIN(STACKS) + 0x1300;
__stack_abt_top = ORIGIN(STACKS) + 0x1400;
__stack_und_top = ORIGIN(STACKS) + 0x1500;

SECTIONS
{
    .intvecs :
    {
        KEEP(*(.intvecs))
    } > VECTORS

    .TI.ramfunc : ALIGN(8)
    {
        /* The driver's timed pass, its counter reader, format strings and test angles. */
        *(.TI.ramfunc .TI.ramfunc.*)
        /* The table-driven routines and their tables. */
        *librm46_dsp.a:*(.text .text.* .rodata .rodata.*)
        /* sinf and cosf and everything they can reach in the C library (static call closure of
         * the archive members). The error paths raise floating-point exceptions by computing with
         * a volatile operand (.data); those operands come along, initialised by the copy. */
        *libc.a:libm_math_sf_sin.c.o              (.text .text.* .rodata .rodata.* .data .data.*)  /* sinf */
        *libc.a:libm_math_sf_cos.c.o              (.text .text.* .rodata .rodata.* .data .data.*)  /* cosf */
        *libc.a:libm_math_kf_sin.c.o              (.text .text.* .rodata .rodata.* .data .data.*)  /* __kernel_sinf */
        *libc.a:libm_math_kf_cos.c.o              (.text .text.* .rodata .rodata.* .data .data.*)  /* __kernel_cosf */
        *libc.a:libm_math_sf_rem_pio2.c.o         (.text .text.* .rodata .rodata.* .data .data.*)  /* __rem_pio2f and its tables */
        *libc.a:libm_math_kf_rem_pio2.c.o         (.text .text.* .rodata .rodata.* .data .data.*)  /* __kernel_rem_pio2f and its tables */
        *libc.a:libm_machine_arm_sf_floor.c.o     (.text .text.* .rodata .rodata.* .data .data.*)  /* floorf */
        *libc.a:libm_common_sf_scalbn.c.o         (.text .text.* .rodata .rodata.* .data .data.*)  /* scalbnf */
        *libc.a:libm_common_sf_fpclassify.c.o     (.text .text.* .rodata .rodata.* .data .data.*)  /* __fpclassifyf */
        *libc.a:libm_common_math_errf_invalidf.c.o(.text .text.* .rodata .rodata.* .data .data.*)  /* __math_invalidf and its operand */
        *libc.a:libm_common_math_inexactf.c.o     (.text .text.* .rodata .rodata.* .data .data.*)  /* __math_inexactf and its operand */
        *libc.a:libm_common_math_errf_uflowf.c.o  (.text .text.* .rodata .rodata.* .data .data.*)  /* __math_uflowf and its operand */
        *libc.a:libm_common_math_errf_oflowf.c.o  (.text .text.* .rodata .rodata.* .data .data.*)  /* __math_oflowf and its operand */
        . = ALIGN(8);
    } > TIMED AT> FLASH

    .text :
    {
        *(.text .text.*)
    } > FLASH

    .const :
    {
        *(.rodata .rodata.*)
    } > FLASH

    /* Data-initialisation records (see include/autoinit.h), processed in order:
     *   kind 1: zero-fill SIZEOF(.bss) bytes at ADDR(.bss);
     *   kind 2: fill SIZEOF(.data) bytes at ADDR(.data) from a run-length stream of (count, value)
     *           byte pairs; .data holds only zero-initialised thread-local data (errno), so the
     *           stream is one run of zeros. */
    .cinit (READONLY) : ALIGN(4)
    {
        __TI_CINIT_Base = .;
        LONG(1) LONG(__bss_start) LONG(__bss_end - __bss_start) LONG(0)
        LONG(2) LONG(__data_start) LONG(__data_end - __data_start) LONG(__cinit_data_runs)
        __TI_CINIT_Limit = .;
        __cinit_data_runs = .;
        BYTE(__data_end - __data_start) BYTE(0)
        . = ALIGN(4);
    } > FLASH

    /* Boot-time copy table: rec_size, num_recs, then load_addr, run_addr, size per record. In the
     * flash-resident comparison image the section already runs where it is stored: size 0. */
    .binit (READONLY) : ALIGN(4)
    {
        __binit__ = .;
        SHORT(12) SHORT(1)
        LONG(LOADADDR(.TI.ramfunc))
        LONG(ADDR(.TI.ramfunc))
        LONG(LOADADDR(.TI.ramfunc) == ADDR(.TI.ramfunc) ? 0 : SIZEOF(.TI.ramfunc))
    } > FLASH

    .bss (NOLOAD) : ALIGN(8)
    {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    } > RAM

    /* The run-time's thread-local block (errno). The single thread uses the linked block itself;
     * the thread pointer points 8 bytes (the ARM TLS control block) before it. */
    .data : ALIGN(8)
    {
        __data_start = .;
        __tdata_start = .;
        *(.tdata .tdata.*)
        __tdata_end = .;
        *(.tbss .tbss.*)
        __data_end = .;
    } > RAM
    __tls_tp = ADDR(.data) - ALIGN(8, ALIGNOF(.data));

    /* Initialised writable data would need a copy record; none exists in this image. */
    .data_initialised :
    {
        *(.data .data.*)
    } > RAM

    /* No constructors, no heap. */
    .init_array :
    {
        *(.preinit_array .preinit_array.* .init_array .init_array.* .fini_array .fini_array.*)
        *(.ctors .ctors.* .dtors .dtors.*)
    } > FLASH

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    .comment 0 : { *(.comment) }
    .rm46.build 0 : { KEEP(*(.rm46.build)) }  /* variant and compiler options (firmware/CMakeLists.txt) */
    .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_str 0 : { *(.debug_str) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_aranges 0 : { *(.debug_aranges) }

    /DISCARD/ : { *(.ARM.exidx .ARM.exidx.* .ARM.extab .ARM.extab.*) }
}

ASSERT(SIZEOF(.intvecs) == 0x20, "rm46l852.ld: .intvecs must be the 8 vectors, 32 bytes")
ASSERT(LOADADDR(.TI.ramfunc) == 0x20, "rm46l852.ld: .TI.ramfunc must be stored at flash 0x20")
ASSERT(SIZEOF(.init_array) == 0, "rm46l852.ld: the image has no constructors or destructors")
ASSERT(SIZEOF(.data_initialised) == 0, "rm46l852.ld: initialised .data found; the image has no copy record for it")
ASSERT(__tdata_end == __tdata_start, "rm46l852.ld: initialised thread-local data found; .cinit only zero-fills .data")
ASSERT(SIZEOF(.data) > 0 && SIZEOF(.data) < 256, "rm46l852.ld: .data must fit one run of the .cinit stream")
