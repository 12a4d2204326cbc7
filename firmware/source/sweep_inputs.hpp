#pragma once
/* The sweep's input classes and their points, shared by the sweep image (sweep_main.cpp) and the
   host tests (tests/sweep), so that both see the same inputs in the same order.

   Every point is computed in double from integers and binary32 bounds, then rounded once to
   binary32: with -ffp-contract=off on both sides the host and the target give the same bits. */
#include <stdint.h>

namespace sweep {

enum class Unit : uint8_t { Radian, Degree };

/* How the points of a class are spread:
     Interval   lo <= x <= hi (hiOpen: x < hi);
     Magnitude  lo < |x| <= hi, signs alternating on the grid, random on the random points;
     Special    a fixed list, then random magnitudes beyond lo by bit pattern (lo <= |x| <= FLT_MAX). */
enum class Spread : uint8_t { Interval, Magnitude, Special };

/* How the random points are drawn: uniform in value, uniform over the bit patterns of the
   magnitude (denser near zero: reaches the subnormals), or whole numbers. */
enum class Draw : uint8_t { Value, Bits, Whole };

struct InputClass {
    const char *name;  /* two characters: R for radians, D for degrees */
    Unit unit;
    Spread spread;
    Draw draw;
    bool hiOpen;
    bool scored;       /* false: timed, error not scored, no bins */
    float lo;
    float hi;
    uint32_t grid;     /* evenly spaced points (Special: entries of the list) */
    uint32_t random;   /* pseudo-random points after them */
    uint32_t seed;
};

constexpr uint32_t kBins = 16U;
constexpr uint32_t kMaxPoints = 4096U;

constexpr float kPiF = 3.14159265358979323846F;
constexpr float kTwoPiF = 6.28318530717958647692F;
constexpr float kTiny = 1.0F / 4096.0F; /* 2^-12 */
constexpr float kFltMax = 3.40282347e38F;

/* The documented out-of-domain values of the table routines (firmware/include/arm_math.h): NaN,
   the infinities and arguments beyond the clamp of the table index. */
inline constexpr uint32_t kRadianSpecials[] = {
    0x7FC00000U, /* NaN */
    0x7F800000U, /* +inf */
    0xFF800000U, /* -inf */
    0xCCC90FDCU, /* -105414368, the first value below the domain */
    0x50490FDCU, /* 13493039104, the first value above it */
    0xD0490000U, /* -13488881664 */
    0x7F7FFFFFU, /* FLT_MAX */
    0xFF7FFFFFU, /* -FLT_MAX */
};
inline constexpr uint32_t kDegreeSpecials[] = {
    0x7FC00000U, /* NaN */
    0x7F800000U, /* +inf */
    0xFF800000U, /* -inf */
    0xC3340000U, /* -180 */
    0xC333FFFFU, /* just above -180, below -179 */
    0x43340000U, /* 180 */
    0x43350000U, /* 181 */
    0x4E800000U, /* 2^30 */
};

/* R6 and D4 draw their random magnitudes from here up to FLT_MAX: beyond both ends of the domain
   for either sign. */
constexpr float kRadianBeyond = 13598452736.0F;
constexpr float kDegreeBeyond = 181.0F;

inline constexpr InputClass kRadianClasses[] = {
    {"R1", Unit::Radian, Spread::Interval, Draw::Value, false, true, -kPiF, kPiF, 2048U, 2048U, 0x2545F491U},
    {"R2", Unit::Radian, Spread::Interval, Draw::Value, false, true, 0.0F, kTwoPiF, 2048U, 2048U, 0x9E3779B9U},
    {"R3", Unit::Radian, Spread::Magnitude, Draw::Value, false, true, kTwoPiF, 100.0F, 2048U, 2048U, 0x68E31DA4U},
    {"R4", Unit::Radian, Spread::Magnitude, Draw::Value, false, true, 100.0F, 10000.0F, 2048U, 2048U, 0xB5297A4DU},
    {"R5", Unit::Radian, Spread::Interval, Draw::Bits, true, true, -kTiny, kTiny, 2048U, 2048U, 0x1B56C4E9U},
    {"R6", Unit::Radian, Spread::Special, Draw::Bits, false, false, kRadianBeyond, kFltMax,
     sizeof kRadianSpecials / sizeof kRadianSpecials[0], 248U, 0x7F4A7C15U},
};
inline constexpr InputClass kDegreeClasses[] = {
    {"D1", Unit::Degree, Spread::Interval, Draw::Value, true, true, -180.0F, 180.0F, 3840U, 256U, 0x94D049BBU},
    {"D2", Unit::Degree, Spread::Interval, Draw::Whole, true, true, -180.0F, 180.0F, 360U, 360U, 0xD6E8FEB8U},
    {"D3", Unit::Degree, Spread::Interval, Draw::Value, true, true, -180.0F, 180.0F, 0U, 4096U, 0xA0761D65U},
    {"D4", Unit::Degree, Spread::Special, Draw::Bits, false, false, kDegreeBeyond, kFltMax,
     sizeof kDegreeSpecials / sizeof kDegreeSpecials[0], 120U, 0xE7037ED1U},
};

constexpr uint32_t points(const InputClass &c) { return c.grid + c.random; }

/* Marsaglia's xorshift32 (13, 17, 5): tiny, the same on every compiler, never zero from a
   non-zero seed. */
struct Xorshift32 {
    uint32_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

inline float fromBits(uint32_t b) { return __builtin_bit_cast(float, b); }
inline uint32_t toBits(float f) { return __builtin_bit_cast(uint32_t, f); }

/* A fraction in [0, 1) with 24 random bits. */
inline double unitFraction(uint32_t r) { return static_cast<double>(r >> 8) * (1.0 / 16777216.0); }

/* Calls visit(x) for every point of the class: the grid first, then the random points. */
template <typename Visit>
void forEachPoint(const InputClass &c, Visit &&visit)
{
    const double lo = c.lo;
    const double hi = c.hi;
    switch (c.spread) {
    case Spread::Interval: {
        const double steps = c.hiOpen ? c.grid : c.grid - 1.0;
        for (uint32_t i = 0; i < c.grid; ++i) {
            visit(static_cast<float>(lo + (hi - lo) * (static_cast<double>(i) / steps)));
        }
        break;
    }
    case Spread::Magnitude:
        /* Magnitudes hi, hi - step, ..., lo + step, each with both signs. */
        for (uint32_t i = 0; i < c.grid; ++i) {
            const double m = hi - (hi - lo) * (static_cast<double>(i / 2U) / (c.grid / 2U));
            visit(static_cast<float>((i & 1U) ? -m : m));
        }
        break;
    case Spread::Special: {
        const uint32_t *list = c.unit == Unit::Radian ? kRadianSpecials : kDegreeSpecials;
        for (uint32_t i = 0; i < c.grid; ++i) {
            visit(fromBits(list[i]));
        }
        break;
    }
    }

    Xorshift32 rng{c.seed};
    for (uint32_t i = 0; i < c.random; ++i) {
        const uint32_t r = rng.next();
        const uint32_t s = rng.next();
        if (c.spread == Spread::Special || c.spread == Spread::Magnitude ||
            (c.spread == Spread::Interval && c.draw == Draw::Bits)) {
            /* Symmetric: a magnitude and a sign. Interval with Bits: |x| < hi, lo = -hi. */
            float m;
            if (c.draw == Draw::Bits) {
                const uint32_t b0 = c.spread == Spread::Special ? toBits(c.lo) : 0U;
                const uint32_t b1 = toBits(c.hi) + (c.spread == Spread::Special || !c.hiOpen ? 1U : 0U);
                m = fromBits(b0 + static_cast<uint32_t>((static_cast<uint64_t>(r) * (b1 - b0)) >> 32));
            } else {
                m = static_cast<float>(hi - (hi - lo) * unitFraction(r));
            }
            visit((s & 1U) ? -m : m);
        } else if (c.draw == Draw::Whole) {
            const uint32_t span = static_cast<uint32_t>(hi - lo);
            visit(static_cast<float>(lo + static_cast<double>((static_cast<uint64_t>(r) * span) >> 32)));
        } else {
            visit(static_cast<float>(lo + (hi - lo) * unitFraction(r)));
        }
    }
}

/* The range cut into the bins: the interval, or -hi to hi for the symmetric classes. */
inline double binLow(const InputClass &c) { return c.spread == Spread::Interval ? c.lo : -static_cast<double>(c.hi); }
inline double binHigh(const InputClass &c) { return c.hi; }

inline uint32_t binOf(const InputClass &c, float x)
{
    const double lo = binLow(c);
    const double t = (static_cast<double>(x) - lo) / (binHigh(c) - lo) * kBins;
    if (!(t > 0.0)) return 0U;
    if (t >= kBins) return kBins - 1U;
    return static_cast<uint32_t>(t);
}

}  // namespace sweep
