#ifndef SYS_PMU_H
#define SYS_PMU_H
/* Cortex-R4 performance monitor (source/sys_pmu.S; Technical Reference Manual, chapter 6). */
#include "hal_stdtypes.h"

/* PMCR fields. */
#define PMCR_E (U32(1) << 0) /* enable every counter */
#define PMCR_P (U32(1) << 1) /* event counters to zero */
#define PMCR_C (U32(1) << 2) /* cycle counter to zero */
#define PMCR_X (U32(1) << 4) /* export events */
/* The event number of a processor cycle (PMXEVTYPER). */
#define PMU_EVENT_CYCLE U32(0x11)
/* PMCNTENSET / PMOVSR: bit 31 the cycle counter, bits 0-2 the event counters. */
#define pmuCYCLE_COUNTER U32(0x80000000)

#ifndef __ASSEMBLER__
#ifdef __cplusplus
extern "C" {
#endif

/* PMCR |= E|P|C|X; clears every overflow flag; event counters 0-2 count event 0x11 (cycles). */
void _pmuInit_(void);
/* PMCR |= E|P|C. */
void _pmuEnableCountersGlobal_(void);
/* PMCR |= P|C: event counters and cycle counter to zero. */
void _pmuResetCounters_(void);
/* PMCNTENSET = counters. */
void _pmuStartCounters_(uint32 counters);

#ifdef __cplusplus
}
#endif
#endif /* !__ASSEMBLER__ */

#endif
