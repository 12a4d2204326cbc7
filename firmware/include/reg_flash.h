#ifndef REG_FLASH_H
#define REG_FLASH_H
/* Flash wrapper: only the read-control register is programmed. */
#include "hal_stdtypes.h"

#define FLASHW_BASE U32(0xFFF87000)

/* FRDCNTL fields. */
#define FLASH_RWAIT_SHIFT U32(8)
#define FLASH_ASWSTEN (U32(1) << 4)
#define FLASH_ENPIPE (U32(1) << 0)

#ifndef __ASSEMBLER__
typedef volatile struct flashWBase {
    uint32 FRDCNTL; /* 0x000 read wait states, address set-up, pipeline */
} flashWBASE_t;

#define flashWREG ((flashWBASE_t *)FLASHW_BASE)
#endif /* !__ASSEMBLER__ */

#endif
