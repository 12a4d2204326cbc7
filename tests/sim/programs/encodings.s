@ Load/store, divide and SCTLR encodings for the pre-execution checks' decoder test: each label
@ names one instruction, which the test decodes from the image (the program is never run).
.syntax unified
.macro CASE name, insn:vararg
  .global \name
\name:
  \insn
.endm
  .text
  .arm
  CASE a_strd_reg,   strd r4, r5, [r0, -r1]
  CASE a_ldrh_post,  ldrh r4, [r0], #3
  CASE a_ldr_lsr,    ldr r4, [r0, r1, lsr #1]
  CASE a_ldr_asr,    ldr r4, [r0, -r2, asr #2]
  CASE a_ldr_rrx,    ldr r4, [r0, r2, rrx]
  CASE a_stmib,      stmib r0, {r1-r3}
  CASE a_ldmda,      ldmda r0, {r1-r3}
  CASE a_ldrex,      ldrex r4, [r0]
  CASE a_ldrexd,     ldrexd r4, r5, [r0]
  CASE a_strexh,     strexh r4, r5, [r0]
  CASE a_ldrb,       ldrb r4, [r0, #1]
  CASE a_vpush,      vpush {d8-d9}
  CASE a_vldm,       vldmia r0!, {s0-s3}
  CASE a_vstr_neg,   vstr d0, [r0, #-8]
  CASE a_rfe,        rfeda r0
  CASE a_srsda,      srsda sp!, #0x17
  CASE a_srs_nomode, .inst 0xF96D0515   @ srsdb sp!, #0x15: no such mode
  CASE a_strexd,     strexd r4, r2, r3, [r0]
  CASE a_strexb,     strexb r4, r5, [r0]
  CASE a_clrex,      clrex
  CASE a_swp,        .inst 0xE1004095   @ swp r4, r5, [r0] (deprecated: gas warns)
  CASE a_swpb,       .inst 0xE1404095   @ swpb r4, r5, [r0]
  CASE a_sctlr,      mcr p15, 0, r1, c1, c0, 0
  CASE a_add,        add r4, r0, r1
  .thumb
  CASE t_ldr_pre,    ldr r4, [r0, #-3]!
  CASE t_ldr_post,   ldr r4, [r0], #5
  CASE t_ldr_imm12,  ldr.w r4, [r0, #0x101]
  CASE t_ldr_reg,    ldr.w r4, [r0, r1, lsl #1]
  CASE t_ldr_lit,    ldr.w r4, [pc, #-3]
  CASE t_ldrsh,      ldrsh.w r4, [r0, #1]
  CASE t_str_sp,     str r4, [sp, #4]
  CASE t_strh,       strh r4, [r0, #2]
  CASE t_ldmdb,      ldmdb r0, {r1-r3}
  CASE t_stm,        stmia r0!, {r1, r2}
  CASE t_tbh,        tbh [r0, r1, lsl #1]
  CASE t_ldrex,      ldrex r4, [r0, #8]
  CASE t_ldrexh,     ldrexh r4, [r0]
  CASE t_strexb,     strexb r4, r5, [r0]
  CASE t_srsdb,      srsdb sp, #0x17
  CASE t_rfeia,      rfeia r0
  CASE t_clrex,      clrex
  CASE t_ldrd_post,  ldrd r4, r5, [r0], #-8
  CASE t_udiv,       udiv r4, r0, r1
  CASE t_pld,        pld [r0]
  CASE t_ldrb,       ldrb.w r4, [r0, #1]
  CASE t_sctlr,      mcr p15, 0, r2, c1, c0, 0
  .align 2
