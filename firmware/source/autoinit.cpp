/* Boot-time initialisation: the last step of the start-up before main. */
#include "autoinit.h"

#include <string.h>

namespace {

/* A record this code cannot process: the image was linked with another table layout. */
[[noreturn, gnu::noinline]] void cinitBadRecord(void)
{
    for (;;) {
        // The empty volatile asm counts as a side effect, so the compiler may not assume the loop
        // ends and drop it.
        asm volatile("");
    }
}

// Expands (count, value) pairs until size bytes are written: size 4 with stream 03 00 01 FF gives
// 00 00 00 FF.
void fillRuns(uint8 *dst, uint32 size, const uint8 *stream)
{
    while (size != 0U) {
        uint32 const count = stream[0];
        uint8 const value = stream[1];
        stream += 2;
        // A zero count would make no progress, and one above size would write past the section and
        // wrap the unsigned remainder.
        if ((count == 0U) || (count > size)) {
            cinitBadRecord();
        }
        memset(dst, value, count);
        dst += count;
        size -= count;
    }
}

}  // namespace

extern "C" __attribute__((noinline)) void copy_in(const COPY_TABLE *tp)
{
    const uint8 *rec = reinterpret_cast<const uint8 *>(tp) + sizeof(COPY_TABLE);

    for (uint32 i = 0U; i < tp->num_recs; ++i) {
        const COPY_RECORD *const r = reinterpret_cast<const COPY_RECORD *>(rec);
        memcpy(reinterpret_cast<void *>(r->run_addr), reinterpret_cast<const void *>(r->load_addr),
               r->size);
        // The stride comes from the table header, not from sizeof(COPY_RECORD).
        rec += tp->rec_size;
    }
}

extern "C" void __TI_auto_init_nopinit(void)
{
    copy_in(&__binit__);
    // Limit is one past the last record, so equal bounds mean an empty table.
    for (const CINIT_RECORD *r = __TI_CINIT_Base; r != __TI_CINIT_Limit; ++r) {
        uint8 *const dst = reinterpret_cast<uint8 *>(r->run_addr);
        switch (r->kind) {
        case CINIT_ZERO:
            memset(dst, 0, r->size);
            break;
        case CINIT_RUNS:
            fillRuns(dst, r->size, reinterpret_cast<const uint8 *>(r->src));
            break;
        default:
            // Does not return: start-up halts here with the earlier records already applied.
            cinitBadRecord();
        }
    }
}
