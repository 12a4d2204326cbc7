#ifndef SYS_VIM_H
#define SYS_VIM_H
/* Interrupt manager set-up. */
#include "reg_vim.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The VIM RAM image: word 0 the phantom vector, word 1 channel 0 (ESM high level), then the rest. */
extern const t_isrFuncPTR s_vim_init[VIM_CHANNELS];

/* Loads s_vim_init into VIM RAM; channels 0 and 1 FIQ and enabled, all others IRQ and disabled. */
void vimInit(void);
/* Handler of a request that vanished, of every unused channel and of the reserved vector. */
void phantomInterrupt(void);

#ifdef __cplusplus
}
#endif

#endif
