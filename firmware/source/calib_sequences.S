@ The calibration image's sequences (docs/calibration.md): each calib_NAME(n) runs its body n times
@ in a loop and returns. The bodies are short and each makes one figure of the timing model the
@ limit of its loop; everything around the body (the set-up, the loop, the call) is the same in
@ calib_base, whose time the driver subtracts. All but two run from RAM (.TI.ramfunc); the flash
@ fetch sequence and its own base stay in flash.
        .syntax unified
        .arm
        .fpu    vfpv3-d16

@ Registers every body may read: r4 a 64-byte RAM buffer whose first word holds its own address,
@ r5 a word in flash, r6 a peripheral register (SCI/LIN GCR0), r2 = 100, r3 = 7, r8 = 5, r9 the
@ address of calib_leaf, r10 = 0, r11 = 13, r1 = r7 = 1; s0-s15 = 1.0. r0 counts the iterations.
.macro setup
        push    {r4-r11, lr}
        vpush   {d8-d15}
        ldr     r4, =calib_ram
        str     r4, [r4]
        ldr     r5, =calib_flash_word
        ldr     r6, =0xFFF7E400
        ldr     r9, =calib_leaf
        mov     r1, #1
        mov     r2, #100
        mov     r3, #7
        mov     r7, #1
        mov     r8, #5
        mov     r10, #0
        mov     r11, #13
        vmov.f32 s0, #1.0
        .irp    s, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        vmov.f32 s\s, s0
        .endr
.endm

.macro seq name, where=.TI.ramfunc.text, isa=arm
        .section \where\().calib_\name, "ax", %progbits
        .global calib_\name
        .type   calib_\name, %function
        .balign 32
        .\isa
        .ifc \isa, thumb
        .thumb_func
        .endif
calib_\name:
        setup
        .balign 8
1:
.endm

.macro endseq name
        subs    r0, r0, #1
        bne     1b
        vpop    {d8-d15}
        pop     {r4-r11, pc}
        .ltorg
        .size   calib_\name, . - calib_\name
.endm

@ --- the overhead: set-up, loop and call alone ----------------------------------------------------
        seq base
        endseq base

@ --- integer pipeline ------------------------------------------------------------------------------
        seq alu_chain                   @ each add waits for the one before: ALU result latency
        .rept 8
        add     r1, r1, r2
        .endr
        endseq alu_chain

        seq shift_chain                 @ the shifted source is needed a cycle early (Early)
        .rept 8
        add     r1, r2, r1, lsl #1
        .endr
        endseq shift_chain

        seq alu_to_base                 @ an ALU result as the next load's base (Very Early)
        .rept 4
        add     r4, r4, #0
        ldr     r1, [r4]
        .endr
        endseq alu_to_base

        seq load_use                    @ a load's result to a Normal consumer
        .rept 4
        ldr     r1, [r4, #8]
        add     r7, r1, r1
        .endr
        endseq load_use

        seq load_to_base                @ pointer chasing: a load's result as the next load's base
        .rept 8
        ldr     r4, [r4]
        .endr
        endseq load_to_base

        seq load3_use                   @ 3-cycle addressing (negative register offset), then a use
        .rept 4
        ldr     r1, [r4, -r10]
        add     r7, r1, r1
        .endr
        endseq load3_use


        seq ram_rmw                     @ a word store, then a load of the same 64-bit RAM word
        .rept 4
        str     r1, [r4, #16]
        ldr     r7, [r4, #16]
        .endr
        endseq ram_rmw

        seq flags_cond                  @ flags of an ALU op to a conditional instruction
        .rept 4
        adds    r1, r2, #0
        addne   r7, r7, #1
        .endr
        endseq flags_cond

        seq mul_flags_cond              @ flags of a multiply to a conditional instruction
        .rept 4
        muls    r1, r2, r3
        addne   r7, r7, #1
        .endr
        endseq mul_flags_cond

        seq qadd_chain                  @ saturating add result latency
        .rept 8
        qadd    r1, r1, r10
        .endr
        endseq qadd_chain

        seq usad8_chain                 @ sum of absolute differences result latency
        .rept 8
        usad8   r1, r1, r10
        .endr
        endseq usad8_chain

        seq udiv_use, , thumb           @ 100 / 7 unsigned, then a use of the quotient (Thumb: the
                                        @ core divides in Thumb only)
        .rept 4
        udiv    r1, r2, r3
        add     r7, r1, r1
        .endr
        endseq udiv_use

        seq sdiv_use, , thumb           @ the same signed
        .rept 4
        sdiv    r1, r2, r3
        add     r7, r1, r1
        .endr
        endseq sdiv_use

        seq store_late, , thumb         @ a quotient as store data (Late): the divide's latency is
        .rept 4                         @ long enough for the store to wait, which tells a Late
        udiv    r1, r2, r3              @ source earlier than -1 (0 falls in the write-back bubble)
        str     r1, [r4, #32]
        .endr
        endseq store_late

        .arm
        seq store_late_load3            @ a 3-cycle-addressing load's result as store data: Late -1
        .rept 4                         @ is just in time, 0 waits a cycle
        ldr     r1, [r4, -r10]
        str     r1, [r4, #32]
        .endr
        endseq store_late_load3

        seq mrc_use                     @ a PMCCNTR read, then a use of it
        .rept 4
        mrc     p15, 0, r1, c9, c13, 0
        add     r7, r1, r1
        .endr
        endseq mrc_use

        seq isb                         @ the pipeline flush of ISB
        .rept 4
        isb
        .endr
        endseq isb

        seq setend                      @ a serialising instruction (SETEND, as MSR to the control field)
        .rept 4
        setend  le
        .endr
        endseq setend

        seq periph_load                 @ a load over the peripheral bus
        .rept 4
        ldr     r1, [r6]
        .endr
        endseq periph_load

        seq flash_data                  @ a load from flash at the image's wait states
        .rept 4
        ldr     r1, [r5]
        .endr
        endseq flash_data

        seq dual_alu_mov                @ an ALU op and a MOV issue together (dual issue)
        .rept 8
        add     r1, r2, r3
        mov     r7, r8
        .endr
        endseq dual_alu_mov

@ --- branches and the return stack -----------------------------------------------------------------
        seq branch_predicted            @ forward branches the predictor has learnt
        .rept 8
        b       2f
2:
        .endr
        endseq branch_predicted

        seq branch_mispredicted         @ a 40-trip loop: past the loop predictor, its exit is missed
        mov     r7, #40
2:      subs    r7, r7, #1
        bne     2b
        endseq branch_mispredicted

        seq call_return                 @ BL and a return the return stack predicts
        .rept 4
        bl      calib_leaf
        .endr
        endseq call_return

        seq return_overflow             @ calls 6 deep: the outer returns fall off the return stack
        bl      calib_nest5
        endseq return_overflow

        seq blx_reg                     @ BLX Rm, which is never predicted
        .rept 4
        blx     r9
        .endr
        endseq blx_reg

        seq ldr_pc                      @ LDR pc (not a return); the store before it is a cycle away
        .rept 4
        adr     r7, 2f
        str     r7, [r4, #24]
        add     r8, r8, #0
        ldr     pc, [r4, #24]
2:
        .endr
        endseq ldr_pc

        seq pc_write                    @ data processing that writes the PC
        .rept 4
        adr     r7, 2f
        mov     pc, r7
2:
        .endr
        endseq pc_write

@ --- floating point --------------------------------------------------------------------------------
        seq vadd_chain
        .rept 8
        vadd.f32 s0, s0, s1
        .endr
        endseq vadd_chain

        seq vmul_chain
        .rept 8
        vmul.f32 s0, s0, s1
        .endr
        endseq vmul_chain

        seq vadd_stream                 @ independent adds: issue cycles only
        .irp d, 2,3,4,5,6,7,8,9
        vadd.f32 s\d, s1, s1
        .endr
        endseq vadd_stream

        seq vmla_acc_chain              @ the accumulate of each VMLA is the result of the one before
        .rept 8
        vmla.f32 s0, s1, s2
        .endr
        endseq vmla_acc_chain

        seq vmla_use                    @ a VMLA result to an FP operation
        .rept 4
        vmla.f32 s4, s1, s2
        vadd.f32 s5, s4, s4
        .endr
        endseq vmla_use

        seq vdiv_chain
        .rept 4
        vdiv.f32 s0, s0, s1
        .endr
        endseq vdiv_chain

        seq vsqrt_chain
        .rept 4
        vsqrt.f32 s0, s0
        .endr
        endseq vsqrt_chain

        seq vdiv_stream                 @ independent divides: issue cycles only
        .irp d, 2,3,4,5
        vdiv.f32 s\d, s1, s1
        .endr
        endseq vdiv_stream

        seq cvt_to_int_chain            @ VCVT float to integer, each on the one before
        .rept 4
        vcvt.s32.f32 s0, s0
        .endr
        endseq cvt_to_int_chain

        seq cvt_to_float_chain          @ VCVT integer to float, each on the one before
        .rept 4
        vcvt.f32.s32 s0, s0
        .endr
        endseq cvt_to_float_chain

        seq cvt_stream                  @ independent conversions: issue cycles only
        .irp d, 2,3,4,5
        vcvt.f32.s32 s\d, s1
        .endr
        endseq cvt_stream

        seq vmov_to_core                @ VMOV Rt,Sn, then a core use
        .rept 4
        vmov    r1, s0
        add     r7, r1, r1
        .endr
        endseq vmov_to_core

        seq vmov_to_fp                  @ VMOV Sn,Rt, then an FP use
        .rept 4
        vmov    s2, r1
        vadd.f32 s3, s2, s2
        .endr
        endseq vmov_to_fp

        seq vmov_reg_chain              @ VMOV Sd,Sm on the one before
        .rept 4
        vmov.f32 s1, s0
        vmov.f32 s0, s1
        .endr
        endseq vmov_reg_chain

        seq vcmp_vmrs                   @ FP compare, its flags to the core
        .rept 4
        vcmp.f32 s0, s1
        vmrs    APSR_nzcv, fpscr
        .endr
        endseq vcmp_vmrs

        seq vmrs_use                    @ VMRS Rt, FPSCR, then a core use
        .rept 4
        vmrs    r1, fpscr
        add     r7, r1, r1
        .endr
        endseq vmrs_use

        seq vldr_use                    @ VLDR.32, then an FP use
        .rept 4
        vldr    s2, [r4, #8]
        vadd.f32 s3, s2, s2
        .endr
        endseq vldr_use

        seq vstr_stream                 @ VSTR.32 back to back
        .irp o, 32,36,40,44,48,52,56,60
        vstr    s0, [r4, #\o]
        .endr
        endseq vstr_stream

        seq vldm_use                    @ VLDM of 8 registers, then a use of the last
        .rept 2
        vldmia  r4, {s2-s9}
        vadd.f32 s10, s9, s9
        .endr
        endseq vldm_use

        seq vpush_vpop                  @ VPUSH and VPOP of 8 registers
        .rept 2
        vpush   {s2-s9}
        vpop    {s2-s9}
        .endr
        endseq vpush_vpop

        seq fp_int_pair                 @ an FP add and an ALU op issue together
        .irp d, 2,3,4,5,6,7,8,9
        vadd.f32 s\d, s1, s1
        add     r1, r2, r3
        .endr
        endseq fp_int_pair

        seq int_fp_pair                 @ an ALU op and an FP add issue together
        .irp d, 2,3,4,5,6,7,8,9
        add     r1, r2, r3
        vadd.f32 s\d, s1, s1
        .endr
        endseq int_fp_pair

        seq vadd_f64_chain
        .rept 4
        vadd.f64 d1, d1, d2
        .endr
        endseq vadd_f64_chain

        seq vldr_f64_use                @ VLDR.64, then an FP use
        .rept 4
        vldr    d2, [r4, #8]
        vadd.f64 d3, d2, d2
        .endr
        endseq vldr_f64_use

@ --- instruction fetch from flash: the same loop of independent ALU ops, and its base, in flash ----
        seq flash_base, .text
        endseq flash_base

        seq flash_fetch, .text
        .rept 16
        add     r7, r2, r3
        .endr
        endseq flash_fetch

@ --- callees ---------------------------------------------------------------------------------------
        .arm
        .section .TI.ramfunc.text.calib_leaf, "ax", %progbits
        .global calib_leaf
        .type   calib_leaf, %function
calib_leaf:
        bx      lr
        .size   calib_leaf, . - calib_leaf

.macro nest name, callee
        .section .TI.ramfunc.text.calib_\name, "ax", %progbits
        .type   calib_\name, %function
calib_\name:
        push    {r4, lr}
        bl      calib_\callee
        pop     {r4, pc}
        .size   calib_\name, . - calib_\name
.endm
        nest nest1, leaf
        nest nest2, nest1
        nest nest3, nest2
        nest nest4, nest3
        nest nest5, nest4

@ --- data ------------------------------------------------------------------------------------------
        .section .bss.calib_ram, "aw", %nobits
        .balign 64
        .global calib_ram
calib_ram:
        .space  64

        .section .rodata.calib_flash_word, "a", %progbits
        .balign 8
calib_flash_word:
        .word   0x12345678
