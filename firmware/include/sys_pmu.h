#ifndef SYS_PMU_H
#define SYS_PMU_H
/* Cortex-R4 performance monitor (source/sys_pmu.S). */
#include "hal_stdtypes.h"

#define pmuCOUNTER0 0x00000001U
#define pmuCOUNTER1 0x00000002U
#define pmuCOUNTER2 0x00000004U
#define pmuCYCLE_COUNTER 0x80000000U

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
/* PMCCNTR (lies in flash; the benchmark has its own reader in RAM). */
uint32 _pmuGetCycleCount_(void);

#ifdef __cplusplus
}
#endif

#endif
