/* Benchmark driver: times one call of each routine under test with the PMU cycle counter and
   reports input, result and count on the SCI/LIN serial port.

   timing_tests, get_pmu_cycle_count, the format strings and the test angles (constants in the code
   of timing_tests) run from RAM; main, sciDisplayText and the banner stay in flash. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "arm_math.h"
#include "bracket.hpp"
#include "hal_stdtypes.h"
#include "sci.h"
#include "sys_pmu.h"

#define RAMFUNC_TEXT __attribute__((section(".TI.ramfunc.text")))
#define RAMFUNC_CONST __attribute__((section(".TI.ramfunc.rodata")))

extern "C" {
void timing_tests(void);
uint32 get_pmu_cycle_count(void);
void sciDisplayText(const char *text);
}

namespace {

constexpr uint32 kPasses = 3U;

/* 1.2345 rounded to binary32 (1.2345000505447388). */
constexpr float kRadianAngle = __builtin_bit_cast(float, 0x3F9E0419U);
/* 1.2345 x 180/pi computed in double from the decimal 1.2345, rounded once to binary32
   (70.73163604736328); converting the already rounded radian angle would give the next value up,
   0x428D769A. */
constexpr float kDegreeAngle = __builtin_bit_cast(float, 0x428D7699U);
constexpr double kPi = 3.14159265358979323846;
static_assert(kRadianAngle == 1.2345F, "radian test angle");
static_assert(kDegreeAngle == static_cast<float>(1.2345 * 180.0 / kPi), "degree test angle");
static_assert(kDegreeAngle != static_cast<float>(static_cast<double>(kRadianAngle) * 180.0 / kPi),
              "degree test angle from the decimal, not from the rounded radian angle");

__attribute__((section(".text.banner"))) const char kBanner[] = "\n\rStarting tests\n\r";

RAMFUNC_CONST const char kFmtOverhead[] = "Cycle count overhead = %u\n\r";
RAMFUNC_CONST const char kFmtSinf[] = "sinf(%f)=%f, took %u cycles\n\r";
RAMFUNC_CONST const char kFmtCosf[] = "cosf(%f)=%f, took %u cycles\n\r";
RAMFUNC_CONST const char kFmtArmSin[] = "arm_sin_f32(%f)=%f, took %u cycles\n\r";
RAMFUNC_CONST const char kFmtArmCos[] = "arm_cos_f32(%f)=%f, took %u cycles\n\r";
RAMFUNC_CONST const char kFmtArmSinCos[] = "arm_sin_cos_f32(%f)=%f,%f, took %u cycles\n\r";

using bracket::elapsed;
using bracket::opaque;
using bracket::settled;

}  // namespace

extern "C" int main(void)
{
    sciInit();
    sciDisplayText(kBanner);
    _pmuInit_();
    _pmuEnableCountersGlobal_();
    _pmuResetCounters_();
    _pmuStartCounters_(pmuCYCLE_COUNTER);
    for (uint32_t test_iter = 0U; test_iter < kPasses; ++test_iter) {
        timing_tests();
    }
    return 0;
}

/* One bracketed call of a single-result routine with the radian test angle, then its report line.
   Inlined, so that every bracket is the same code in timing_tests. */
template <typename Routine>
__attribute__((always_inline)) inline void time_radian_routine(const char *format, Routine routine,
                                                               char (&text)[80])
{
    uint32 const tic = get_pmu_cycle_count();
    float output = routine(opaque(kRadianAngle));
    uint32 const toc = get_pmu_cycle_count();
    output = settled(output);
    snprintf(text, sizeof text, format, static_cast<double>(kRadianAngle),
             static_cast<double>(output), elapsed(tic, toc));
    sciDisplayText(text);
}

/* One measurement pass: the overhead of a reading, then one bracketed call of each routine. Kept
   out of main, which runs from flash. */
extern "C" RAMFUNC_TEXT __attribute__((noinline)) void timing_tests(void)
{
    uint32 tic;
    uint32 toc;
    float32 sin_val;
    float32 cos_val;
    char text[80];

    tic = get_pmu_cycle_count();
    toc = get_pmu_cycle_count();
    snprintf(text, sizeof text, kFmtOverhead, elapsed(tic, toc));
    sciDisplayText(text);

    time_radian_routine(kFmtSinf, sinf, text);
    time_radian_routine(kFmtCosf, cosf, text);
    time_radian_routine(kFmtArmSin, arm_sin_f32, text);
    time_radian_routine(kFmtArmCos, arm_cos_f32, text);

    /* sin_val and cos_val are written through their addresses, which the counter reads could
       also reach, so their loads cannot move before the second reading. */
    tic = get_pmu_cycle_count();
    arm_sin_cos_f32(kDegreeAngle, &sin_val, &cos_val);
    toc = get_pmu_cycle_count();
    snprintf(text, sizeof text, kFmtArmSinCos, static_cast<double>(kDegreeAngle),
             static_cast<double>(sin_val), static_cast<double>(cos_val), elapsed(tic, toc));
    sciDisplayText(text);
}

/* One read of PMCCNTR and the return; never inlined or analysed across calls, so every bracket
   pays the same cost and the overhead line measures it. */
extern "C" RAMFUNC_TEXT __attribute__((noipa)) uint32 get_pmu_cycle_count(void)
{
    uint32 count;
    asm volatile("mrc p15, 0, %0, c9, c13, 0" : "=r"(count));
    return count;
}

/* Kept out of timing_tests, which runs from RAM: the serial output stays in flash. */
extern "C" __attribute__((noinline)) void sciDisplayText(const char *text)
{
    size_t length = strlen(text);
    const uint8 *bytes = reinterpret_cast<const uint8 *>(text);

    while (length != 0U) {
        sciSendByte(scilinREG, *bytes);
        ++bytes;
        --length;
    }
}
