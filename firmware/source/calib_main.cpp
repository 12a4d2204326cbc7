/* Calibration driver: times each sequence of calib_sequences.S (docs/calibration.md) and reports
   its cycles per iteration on the SCI/LIN serial port, framed as the sweep image's lines are
   (docs/line-protocol.md: checked lines, a closing line with the count and CRC-32).

   Every sequence runs kIterations times in one call between two counter readings; the same call
   of its base (the set-up and loop alone) is subtracted. Each is called once before it is timed,
   so that the predictors have seen its branches. The readings and the calls run from RAM. */
#include <stdarg.h>
#include <stdio.h>

#include "hal_stdtypes.h"
#include "sci.h"
#include "sys_pmu.h"
#include "system.h"

#define RAMFUNC_TEXT __attribute__((section(".TI.ramfunc.text")))

/* The sequences, each with the base its overhead is measured by. */
#define CALIB_SEQUENCES(X)                                                                          \
    X(alu_chain, base) X(shift_chain, base) X(alu_to_base, base) X(load_use, base)                  \
    X(load_to_base, base) X(load3_use, base) X(store_late, base) X(store_late_load3, base) X(ram_rmw, base) X(flags_cond, base) \
    X(mul_flags_cond, base) X(qadd_chain, base) X(usad8_chain, base) X(udiv_use, base)              \
    X(sdiv_use, base) X(mrc_use, base) X(isb, base) X(setend, base) X(periph_load, base)            \
    X(flash_data, base) X(dual_alu_mov, base) X(branch_predicted, base) X(branch_mispredicted, base) \
    X(call_return, base) X(return_overflow, base) X(blx_reg, base) X(ldr_pc, base) X(pc_write, base) \
    X(vadd_chain, base) X(vmul_chain, base) X(vadd_stream, base) X(vmla_acc_chain, base)            \
    X(vmla_use, base) X(vdiv_chain, base) X(vsqrt_chain, base) X(vdiv_stream, base)                 \
    X(cvt_to_int_chain, base) X(cvt_to_float_chain, base) X(cvt_stream, base) X(vmov_to_core, base) \
    X(vmov_to_fp, base) X(vmov_reg_chain, base) X(vcmp_vmrs, base) X(vmrs_use, base)                \
    X(vldr_use, base) X(vstr_stream, base) X(vldm_use, base) X(vpush_vpop, base) X(fp_int_pair, base) \
    X(int_fp_pair, base) X(vadd_f64_chain, base) X(vldr_f64_use, base) X(flash_fetch, flash_base)

extern "C" {
typedef void Sequence(uint32 iterations);
#define CALIB_DECLARE(name, base) Sequence calib_##name;
CALIB_SEQUENCES(CALIB_DECLARE)
Sequence calib_base, calib_flash_base;
uint32 calib_time(Sequence *sequence, uint32 iterations);
uint32 get_pmu_cycle_count(void);
extern const uint8 __binit__[];
}

namespace {

constexpr unsigned kFormatVersion = 1U;
constexpr uint32 kIterations = 64U;
constexpr uint32 kBinitBytes = 4U + 12U;
constexpr int kLineMax = 79;

struct Entry {
    const char *name;
    Sequence *run, *base;
};
#define CALIB_ENTRY(name, base) {#name, calib_##name, calib_##base},
const Entry kSequences[] = {CALIB_SEQUENCES(CALIB_ENTRY)};

/* CRC-32 (IEEE 802.3, reflected, as zlib's), a bit a step: the image sends little. */
uint32 crc32_add(uint32 crc, const char *bytes, int length)
{
    crc = ~crc;
    for (int i = 0; i < length; ++i) {
        crc ^= static_cast<uint8>(bytes[i]);
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
    return ~crc;
}

/* Everything sent since the header: the closing line's CRC and count. */
uint32 g_sent_crc;
unsigned g_sent_lines;

void put(const char *text, int length)
{
    for (int i = 0; i < length; ++i) sciSendByte(scilinREG, static_cast<uint8>(text[i]));
    g_sent_crc = crc32_add(g_sent_crc, text, length);
}

/* The text, " *" and its check (the low 16 bits of its CRC-32), "\n\r". */
__attribute__((format(printf, 1, 2))) void say(const char *format, ...)
{
    char text[kLineMax + 8];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0 || n + 6 > kLineMax) n = snprintf(text, sizeof text, "! line %u too long", g_sent_lines + 1U);
    n += snprintf(text + n, sizeof text - static_cast<unsigned>(n), " *%04x",
                  static_cast<unsigned>(crc32_add(0U, text, n) & 0xFFFFU));
    put(text, n);
    put("\n\r", 2);
    ++g_sent_lines;
}

/* A warm call, then the timed one. */
uint32 timed(Sequence *s)
{
    s(kIterations);
    return calib_time(s, kIterations);
}

}  // namespace

extern "C" int main(void)
{
    sciInit();
    _pmuInit_();
    _pmuEnableCountersGlobal_();
    _pmuResetCounters_();
    _pmuStartCounters_(pmuCYCLE_COUNTER);

    /* The build id as the sweep image's: CRC-32 of the flash contents from the vectors to the copy table. */
    const uint8 *flash = reinterpret_cast<const uint8 *>(uintptr_t{0});
    asm("" : "+r"(flash));
    const uint32 build = crc32_add(0U, reinterpret_cast<const char *>(flash),
                                   static_cast<int>(__binit__ + kBinitBytes - flash));
    say("RM46CALIB format=%u build=%08x cpu_hz=%u iterations=%u", kFormatVersion, static_cast<unsigned>(build),
        static_cast<unsigned>(2U * SYS_VCLK_HZ), static_cast<unsigned>(kIterations));
    for (const Entry &e : kSequences) {
        const uint32 total = timed(e.run);
        const uint32 base = timed(e.base);
        /* Per iteration, rounded to hundredths; a sequence never takes less than its base. */
        const uint32 hundredths = total >= base ? ((total - base) * 100U + kIterations / 2U) / kIterations : 0U;
        say("S %s total=%u base=%u per=%u.%02u", e.name, static_cast<unsigned>(total), static_cast<unsigned>(base),
            static_cast<unsigned>(hundredths / 100U), static_cast<unsigned>(hundredths % 100U));
    }
    const unsigned lines = g_sent_lines;
    const unsigned crc = static_cast<unsigned>(g_sent_crc);
    say("END lines=%u crc=%08x", lines, crc);
    return 0;
}

/* One call of the sequence between two counter readings. */
extern "C" RAMFUNC_TEXT __attribute__((noinline)) uint32 calib_time(Sequence *sequence, uint32 iterations)
{
    uint32 const tic = get_pmu_cycle_count();
    sequence(iterations);
    uint32 const toc = get_pmu_cycle_count();
    return toc - tic;
}

/* As the benchmark's: one read of PMCCNTR and the return. */
extern "C" RAMFUNC_TEXT __attribute__((noipa)) uint32 get_pmu_cycle_count(void)
{
    uint32 count;
    asm volatile("mrc p15, 0, %0, c9, c13, 0" : "=r"(count));
    return count;
}
