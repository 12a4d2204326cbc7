#ifndef SYS_CORE_H
#define SYS_CORE_H
/* Processor-level routines of the start-up (source/sys_core.S). */
#include "hal_stdtypes.h"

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

#endif
