#ifndef REG_FLASH_H
#define REG_FLASH_H
/* Flash wrapper: only the read-control register is programmed. */
#include <stddef.h>

#include "hal_stdtypes.h"

typedef volatile struct flashWBase {
    uint32 FRDCNTL; /* 0x000 read wait states, address set-up, pipeline */
} flashWBASE_t;

#define flashWREG ((flashWBASE_t *)0xFFF87000U)

/* FRDCNTL fields. */
#define FLASH_RWAIT_SHIFT 8U
#define FLASH_ASWSTEN (1U << 4U)
#define FLASH_ENPIPE (1U << 0U)

#endif
