#ifndef AUTOINIT_H
#define AUTOINIT_H
/* Boot-time initialisation of the run-time: the copy table (.binit) and the data-initialisation
   table (.cinit), both built by the linker command file rm46l852.ld. */
#include "hal_stdtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copy table: a header followed by num_recs records of rec_size bytes, little-endian. */
typedef struct copy_record {
    uint32 load_addr; /* where the bytes are stored (flash) */
    uint32 run_addr;  /* where they are used (RAM) */
    uint32 size;      /* bytes, copied unchanged */
} COPY_RECORD;

typedef struct copy_table {
    uint16 rec_size;
    uint16 num_recs;
    /* COPY_RECORD records[num_recs] follow */
} COPY_TABLE;

/* Data-initialisation record, one per initialised RAM section, in table order.
   CINIT_ZERO:     size bytes at run_addr set to 0 (src unused).
   CINIT_RUNS:     src points at a run-length stream of (count, value) byte pairs, count >= 1, that
                   yields exactly size bytes for run_addr. */
#define CINIT_ZERO 1U
#define CINIT_RUNS 2U

typedef struct cinit_record {
    uint32 kind;
    uint32 run_addr;
    uint32 size;
    uint32 src;
} CINIT_RECORD;

extern const COPY_TABLE __binit__;
extern const CINIT_RECORD __TI_CINIT_Base[];
extern const CINIT_RECORD __TI_CINIT_Limit[];

/* Copies every record of the table, in order. */
void copy_in(const COPY_TABLE *tp);
/* copy_in(&__binit__), then the .cinit records in order. No constructors, no hooks. */
void __TI_auto_init_nopinit(void);

#ifdef __cplusplus
}
#endif

#endif
