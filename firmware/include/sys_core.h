#ifndef SYS_CORE_H
#define SYS_CORE_H
/* Processor-level routines of the start-up (source/sys_core.S) and the core's register fields they
   program: CPSR as in the Armv7-A/R Architecture Reference Manual (program status registers),
   CPACR, ACTLR and FPEXC as in the Cortex-R4 Technical Reference Manual. */
#include "hal_stdtypes.h"

/* CPSR: mode field M[4:0] and the mask bits. */
#define CPSR_MODE_USR U32(0x10)
#define CPSR_MODE_FIQ U32(0x11)
#define CPSR_MODE_IRQ U32(0x12)
#define CPSR_MODE_SVC U32(0x13)
#define CPSR_MODE_ABT U32(0x17)
#define CPSR_MODE_UND U32(0x1B)
#define CPSR_MODE_SYS U32(0x1F)
#define CPSR_F (U32(1) << 6) /* FIQ masked */
#define CPSR_I (U32(1) << 7) /* IRQ masked */
/* A mode entered with both interrupts masked, as the start-up writes CPSR_c. */
#define CPSR_MASKED(mode) ((mode) | CPSR_I | CPSR_F)

/* CPACR: access to coprocessors 10 and 11 (the FPU), two bits each; 0b11 full access. */
#define CPACR_CP10_CP11_FULL (U32(0xF) << 20)
/* FPEXC.EN: the FPU executes floating-point instructions. */
#define FPEXC_EN (U32(1) << 30)
/* ACTLR: ECC checking of the B0 and B1 TCM interfaces (the two CPU RAM banks). */
#define ACTLR_B0TCMPCEN (U32(1) << 26)
#define ACTLR_B1TCMPCEN (U32(1) << 27)

#ifndef __ASSEMBLER__
#ifdef __cplusplus
extern "C" {
#endif

/* Gives r0-r12, lr and SPSR of every mode and d0-d15 a defined value; enables the FPU. */
void _coreInitRegisters_(void);
/* Loads the stack pointers (FIQ, IRQ, SVC, ABT, UND, SYS, in that order); returns in System mode. */
void _coreInitStackPointer_(void);
/* Starts the hardware initialisation of the memories in mask and waits until it is done. */
void _memoryInit_(uint32 mask);
/* Enables ECC checking of the CPU RAM (both TCM banks). */
void _coreEnableRamEcc_(void);
/* Points the thread pointer (TPIDRURO) at the value the run-time's TLS accesses add their offset to. */
void _coreSetThreadPointer_(uint32 tp);

#ifdef __cplusplus
}
#endif
#endif /* !__ASSEMBLER__ */

#endif
