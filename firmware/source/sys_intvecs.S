@ Exception vectors at address 0, one ARM instruction each (32 bytes, section .intvecs), and the
@ data-abort handler.
        .syntax unified
        .arm
#include "asm_function.inc"
#include "reg_vim.h"

@ The VIM's vector registers lie just below the top of the address space; an LDR at a vector reads
@ pc as the vector's address + 8, and the offset wraps around address 0.
#define VIM_VECTOR_LOAD(reg, at) -(0x100000000 - (VIM_BASE + (reg))) - ((at) + 8)

        .section .intvecs, "ax", %progbits
        .global _intvecs
_intvecs:
        b       _c_int00                @ 0x00 reset
undefEntry:
        b       undefEntry              @ 0x04 undefined instruction: stays here
svcEntry:
        b       svcEntry                @ 0x08 supervisor call: stays here
prefetchEntry:
        b       prefetchEntry           @ 0x0C prefetch abort: stays here
        b       _dabort                 @ 0x10 data abort
        b       phantomInterrupt        @ 0x14 reserved
        ldr     pc, [pc, #VIM_VECTOR_LOAD(VIM_IRQVECREG, 0x18)] @ 0x18 IRQ
        ldr     pc, [pc, #VIM_VECTOR_LOAD(VIM_FIQVECREG, 0x1C)] @ 0x1C FIQ

@ Data abort: nothing can be reported before the serial port is set up, and nothing in the image
@ expects an abort, so the handler stops with the fault status (DFSR) in r0 and the fault address
@ (DFAR) in r1 for a debugger.
        function _dabort
        mrc     p15, 0, r0, c5, c0, 0
        mrc     p15, 0, r1, c6, c0, 0
dabortLoop:
        b       dabortLoop
        endfunction _dabort
