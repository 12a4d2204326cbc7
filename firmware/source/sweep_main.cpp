/* Sweep driver: times one call per input of each routine over the input classes of
   sweep_inputs.hpp, scores each result against the C library's double sin/cos, and reports per
   class and per bin on the SCI/LIN serial port in the line protocol of docs/line-protocol.md.

   sweep_timed and get_pmu_cycle_count run from RAM (.TI.ramfunc) and hold every bracket; the
   points, the reference, the statistics and the output run from flash, outside the brackets. */
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "arm_math.h"
#include "bracket.hpp"
#include "hal_stdtypes.h"
#include "sci.h"
#include "sweep_build.h"
#include "sweep_inputs.hpp"
#include "sys_pmu.h"
#include "system.h"

#define RAMFUNC_TEXT __attribute__((section(".TI.ramfunc.text")))

extern "C" {
void sweep_timed(uint32 routine, uint32 count);
uint32 get_pmu_cycle_count(void);
/* The copy table is the last thing stored in flash (rm46l852.ld): one 4-byte header, one record. */
extern const uint8 __binit__[];
}

namespace {

constexpr uint32 kFormatVersion = 1U;
constexpr uint32 kBinitBytes = 4U + 12U;
constexpr uint32 kOverheadReadings = 16U;
constexpr size_t kLineMax = 79U;

enum Routine : uint32 { kSinf, kCosf, kArmSin, kArmCos, kArmSinCos, kOverhead };
const char *const kRoutineNames[] = {"sinf", "cosf", "arm_sin_f32", "arm_cos_f32", "arm_sin_cos_f32"};

/* Inputs and what the timed loop leaves: results (the sine and cosine of arm_sin_cos_f32 in a and
   b) and the count of each bracket. */
float g_in[sweep::kMaxPoints];
float g_out_a[sweep::kMaxPoints];
float g_out_b[sweep::kMaxPoints];
uint32 g_cycles[sweep::kMaxPoints];

using bracket::opaque;
using bracket::opaque_ptr;
using bracket::pin;
using bracket::settled;

/* One bracketed call per input, the result and count stored after the second reading. Inlined
   into sweep_timed, so every bracket of a routine is the same code. */
template <typename F>
__attribute__((always_inline)) inline void time_each(F routine, uint32 count)
{
    for (uint32 i = 0; i < count; ++i) {
        const float x = g_in[i];
        float *out = &g_out_a[i];
        uint32 *cycles = &g_cycles[i];
        pin(out, cycles);
        uint32 const tic = get_pmu_cycle_count();
        float const y = routine(opaque(x));
        uint32 const toc = get_pmu_cycle_count();
        *out = settled(y);
        *cycles = toc - tic; /* modulo 2^32 */
        pin(i, count);
    }
}

/* CRC-32 (IEEE 802.3, reflected, as zlib's crc32), four bits a step. */
const uint32 kCrcNibble[16] = {0x00000000U, 0x1DB71064U, 0x3B6E20C8U, 0x26D930ACU, 0x76DC4190U, 0x6B6B51F4U,
                               0x4DB26158U, 0x5005713CU, 0xEDB88320U, 0xF00F9344U, 0xD6D6A3E8U, 0xCB61B38CU,
                               0x9B64C2B0U, 0x86D3D2D4U, 0xA00AE278U, 0xBDBDF21CU};

uint32 crc_update(uint32 crc, const uint8 *bytes, size_t length)
{
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        crc = (crc >> 4) ^ kCrcNibble[crc & 15U];
        crc = (crc >> 4) ^ kCrcNibble[crc & 15U];
    }
    return ~crc;
}

/* Everything sent so far: its CRC-32 and the number of lines. */
uint32 g_crc;
uint32 g_lines;

void send(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        sciSendByte(scilinREG, static_cast<uint8>(text[i]));
    }
    g_crc = crc_update(g_crc, reinterpret_cast<const uint8 *>(text), length);
}

/* One line: the formatted text, " *" and the low 16 bits of the text's CRC-32 in hex, "\n\r". A
   text too long for the line is sent as a line a reader refuses, so that the fault shows. */
__attribute__((format(printf, 1, 2))) void line(const char *format, ...)
{
    char text[kLineMax + 8];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) + 6U > kLineMax) {
        n = snprintf(text, sizeof text, "! line %u too long", static_cast<unsigned>(g_lines + 1U));
    }
    const uint32 check = crc_update(0U, reinterpret_cast<const uint8 *>(text), static_cast<size_t>(n)) & 0xFFFFU;
    n += snprintf(text + n, sizeof text - static_cast<size_t>(n), " *%04x", static_cast<unsigned>(check));
    send(text, static_cast<size_t>(n));
    send("\n\r", 2U);
    ++g_lines;
}

double as_double(float v) { return static_cast<double>(v); }

/* The unit in the last place of binary32 at the magnitude of a double: 2^(e - 23) for
   2^e <= |v| < 2^(e+1), e at least -126 (the subnormal spacing 2^-149 below). */
double ulp_of(double v)
{
    const uint64_t bits = __builtin_bit_cast(uint64_t, v);
    int e = static_cast<int>((bits >> 52) & 0x7FFU) - 1023;
    if (e < -126) e = -126;
    return __builtin_bit_cast(double, static_cast<uint64_t>(e - 23 + 1023) << 52);
}

/* The largest error of one output over a class. */
struct Worst {
    double abs = -1.0;
    float abs_at = 0.0F;
    double ulp = -1.0;
    float ulp_at = 0.0F;
};

struct Bin {
    uint32 n = 0;
    uint32 min = 0;
    uint32 max = 0;
    double err = 0.0;
};

double score(Worst &w, float x, float y, double ref)
{
    const double err = fabs(as_double(y) - ref);
    const double ulps = err / ulp_of(ref);
    if (err > w.abs) {
        w.abs = err;
        w.abs_at = x;
    }
    if (ulps > w.ulp) {
        w.ulp = ulps;
        w.ulp_at = x;
    }
    return err;
}

void report_worst(const char *routine, const char *cls, const char *output, const Worst &w)
{
    line("A %s %s %s abs=%.3e x=%.9g", routine, cls, output, w.abs, as_double(w.abs_at));
    line("U %s %s %s ulp=%.3e x=%.9g", routine, cls, output, w.ulp, as_double(w.ulp_at));
}

/* Times the routine over the class, then reports the class line, the input at the maximum, the
   largest errors and the bins. */
void sweep_class(uint32 routine, const sweep::InputClass &c)
{
    uint32 count = 0;
    sweep::forEachPoint(c, [&count](float x) {
        if (count < sweep::kMaxPoints) g_in[count] = x;
        ++count;
    });
    if (count > sweep::kMaxPoints) {
        line("! %s has %u points, more than %u", c.name, static_cast<unsigned>(count),
             static_cast<unsigned>(sweep::kMaxPoints));
        return;
    }
    sweep_timed(routine, count);

    const char *name = kRoutineNames[routine];
    uint32 min = UINT32_MAX;
    uint32 max = 0;
    uint32 sum = 0;
    float max_at = 0.0F;
    for (uint32 i = 0; i < count; ++i) {
        const uint32 k = g_cycles[i];
        sum += k;
        if (k < min) min = k;
        if (k > max) {
            max = k;
            max_at = g_in[i];
        }
    }
    /* Average to two decimals, rounded half up. */
    const uint32 hundredths = static_cast<uint32>((static_cast<uint64_t>(sum) * 100U + count / 2U) / count);
    line("C %s %s n=%u cold=%u min=%u avg=%u.%02u max=%u", name, c.name, static_cast<unsigned>(count),
         static_cast<unsigned>(g_cycles[0]), static_cast<unsigned>(min), static_cast<unsigned>(hundredths / 100U),
         static_cast<unsigned>(hundredths % 100U), static_cast<unsigned>(max));
    line("T %s %s xmax=%.9g", name, c.name, as_double(max_at));
    if (!c.scored) return;

    Worst first;  /* sine, or the routine's one output */
    Worst second; /* the cosine of arm_sin_cos_f32 */
    Bin bins[sweep::kBins];
    constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
    for (uint32 i = 0; i < count; ++i) {
        const float x = g_in[i];
        const double arg = c.unit == sweep::Unit::Degree ? as_double(x) * kRadiansPerDegree : as_double(x);
        double err;
        switch (routine) {
        case kSinf:
        case kArmSin:
            err = score(first, x, g_out_a[i], sin(arg));
            break;
        case kCosf:
        case kArmCos:
            err = score(first, x, g_out_a[i], cos(arg));
            break;
        default:
        {
            const double es = score(first, x, g_out_a[i], sin(arg));
            const double ec = score(second, x, g_out_b[i], cos(arg));
            err = es > ec ? es : ec;
            break;
        }
        }
        Bin &b = bins[sweep::binOf(c, x)];
        const uint32 k = g_cycles[i];
        if (b.n == 0U || k < b.min) b.min = k;
        if (k > b.max) b.max = k;
        if (err > b.err) b.err = err;
        ++b.n;
    }
    if (routine == kArmSinCos) {
        report_worst(name, c.name, "sin", first);
        report_worst(name, c.name, "cos", second);
    } else {
        report_worst(name, c.name, routine == kSinf || routine == kArmSin ? "sin" : "cos", first);
    }
    for (uint32 k = 0; k < sweep::kBins; ++k) {
        const Bin &b = bins[k];
        line("B %s %s %02u n=%u min=%u max=%u err=%.3e", name, c.name, static_cast<unsigned>(k),
             static_cast<unsigned>(b.n), static_cast<unsigned>(b.min), static_cast<unsigned>(b.max), b.err);
    }
}

const char *const kSpreadNames[] = {"interval", "magnitude", "special"};
const char *const kDrawNames[] = {"value", "bits", "whole"};

void describe(const sweep::InputClass &c)
{
    const char *spread = c.spread == sweep::Spread::Interval && c.hiOpen ? "halfopen"
                                                                          : kSpreadNames[static_cast<int>(c.spread)];
    line("K %s %s %s %s %s grid=%u rand=%u seed=%08x", c.name, c.unit == sweep::Unit::Radian ? "rad" : "deg", spread,
         kDrawNames[static_cast<int>(c.draw)], c.scored ? "scored" : "unscored", static_cast<unsigned>(c.grid),
         static_cast<unsigned>(c.random), static_cast<unsigned>(c.seed));
    line("L %s lo=%.9g hi=%.9g", c.name, as_double(c.lo), as_double(c.hi));
}

/* The compile flags, cut at spaces into lines of at most 60 characters. */
void report_flags(const char *flags)
{
    constexpr size_t kChunk = 60U;
    while (*flags != '\0') {
        size_t n = strlen(flags);
        if (n > kChunk) {
            n = kChunk;
            while (n > 0U && flags[n] != ' ') --n;
            if (n == 0U) n = kChunk;
        }
        line("F %.*s", static_cast<int>(n), flags);
        flags += n;
        while (*flags == ' ') ++flags;
    }
}

}  // namespace

extern "C" int main(void)
{
    sciInit();
    _pmuInit_();
    _pmuEnableCountersGlobal_();
    _pmuResetCounters_();
    _pmuStartCounters_(pmuCYCLE_COUNTER);

    /* The build id: CRC-32 of everything stored in flash, from the vectors to the copy table. */
    const uint8 *const flash = opaque_ptr(reinterpret_cast<const uint8 *>(uintptr_t{0}));
    const uint32 build = crc_update(0U, flash, static_cast<size_t>(__binit__ + kBinitBytes - flash));
    line("RM46SWEEP format=%u build=%08x cpu_hz=%u", static_cast<unsigned>(kFormatVersion),
         static_cast<unsigned>(build), static_cast<unsigned>(2U * SYS_VCLK_HZ));
    line("V gcc %s", __VERSION__);
    report_flags(RM46_SWEEP_FLAGS);

    sweep_timed(kOverhead, kOverheadReadings);
    uint32 omin = UINT32_MAX;
    uint32 omax = 0;
    for (uint32 i = 0; i < kOverheadReadings; ++i) {
        omin = g_cycles[i] < omin ? g_cycles[i] : omin;
        omax = g_cycles[i] > omax ? g_cycles[i] : omax;
    }
    line("O n=%u min=%u max=%u", static_cast<unsigned>(kOverheadReadings), static_cast<unsigned>(omin),
         static_cast<unsigned>(omax));

    for (const sweep::InputClass &c : sweep::kRadianClasses) describe(c);
    for (const sweep::InputClass &c : sweep::kDegreeClasses) describe(c);
    for (uint32 r = kSinf; r <= kArmCos; ++r) {
        for (const sweep::InputClass &c : sweep::kRadianClasses) sweep_class(r, c);
    }
    for (const sweep::InputClass &c : sweep::kDegreeClasses) sweep_class(kArmSinCos, c);

    /* Both figures are taken before the closing line itself is formatted and sent. */
    const unsigned lines = static_cast<unsigned>(g_lines);
    const unsigned crc = static_cast<unsigned>(g_crc);
    line("END lines=%u crc=%08x", lines, crc);
    return 0;
}

/* Every bracket of the image: count calls of one routine, one per input in g_in, or count empty
   brackets (the cost of one reading). Kept out of main, which runs from flash. */
extern "C" RAMFUNC_TEXT __attribute__((noinline)) void sweep_timed(uint32 routine, uint32 count)
{
    switch (routine) {
    case kSinf:
        time_each(sinf, count);
        break;
    case kCosf:
        time_each(cosf, count);
        break;
    case kArmSin:
        time_each(arm_sin_f32, count);
        break;
    case kArmCos:
        time_each(arm_cos_f32, count);
        break;
    case kArmSinCos:
        for (uint32 i = 0; i < count; ++i) {
            const float x = g_in[i];
            float *s = &g_out_a[i];
            float *c = &g_out_b[i];
            uint32 *cycles = &g_cycles[i];
            pin(s, c, cycles);
            uint32 const tic = get_pmu_cycle_count();
            arm_sin_cos_f32(opaque(x), s, c);
            uint32 const toc = get_pmu_cycle_count();
            *cycles = toc - tic;
            pin(i, count);
        }
        break;
    default:
        for (uint32 i = 0; i < count; ++i) {
            uint32 *cycles = &g_cycles[i];
            pin(cycles);
            uint32 const tic = get_pmu_cycle_count();
            uint32 const toc = get_pmu_cycle_count();
            *cycles = toc - tic;
            pin(i, count);
        }
        break;
    }
}

/* The benchmark's counter reader (sys_main.cpp), so that a bracket costs the same in both images:
   one read of PMCCNTR and the return, never inlined or analysed across calls. */
extern "C" RAMFUNC_TEXT __attribute__((noipa)) uint32 get_pmu_cycle_count(void)
{
    uint32 count;
    asm volatile("mrc p15, 0, %0, c9, c13, 0" : "=r"(count));
    return count;
}
