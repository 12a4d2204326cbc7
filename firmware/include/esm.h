#ifndef ESM_H
#define ESM_H
/* Error signalling module. */
#include "hal_stdtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Group-3 status (errors of the highest severity); nonzero stops the start-up. */
uint32 esmGroup3Status(void);
/* FIQ handler of VIM channel 0: acknowledges the pending high-level ESM error. */
void esmHighInterrupt(void);

#ifdef __cplusplus
}
#endif

#endif
