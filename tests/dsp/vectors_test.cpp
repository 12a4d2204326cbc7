// Worked examples and edge cases of the three routines, to the bit, with the intermediate values
// of the steps where the internal headers expose them.

#include "arm_math.h"
#include "bits.hpp"
#include "table_data.hpp"

namespace {

// Arguments and results are held as bit patterns, so -0.0 stays distinct from +0.0 and a
// difference in the last bit still counts.
struct RadianCase {
  uint32_t x, sin, cos;
};

constexpr uint32_t kOne = 0x3F800000u;
// About -2.45e-16 rather than zero. With k = 256 and f = 0 the sine is this table entry unchanged,
// so a negative argument that lands on position 1.0 gives it, while position 0.0 gives an exact
// zero.
constexpr uint32_t kSinAt2Pi = 0xA58D3B9Eu;  // sinTable[257]

// A negative argument needs its own expected bits: the sines of 0.5 and -0.5 differ by four units
// in the last place as well as in sign, so neither row can be derived from the other.
constexpr RadianCase kRadianCases[] = {
    {0x3F9E0419u, 0x3F71A8E4u, 0x3EA8F4DEu},  // 1.2345, the benchmark's argument
    {0x00000000u, 0x00000000u, kOne},
    {0x80000000u, 0x00000000u, kOne},         // -0.0: sine +0.0
    {0x3F000000u, 0x3EF57742u, 0x3F60A940u},  // 0.5
    {0xBF000000u, 0xBEF5773Eu, 0x3F60A942u},  // -0.5: through the floor step, not by symmetry
    {0x40400000u, 0x3E1081D1u, 0xBF7D7026u},  // 3.0
    {0x40490FDBu, 0x250CA80Bu, 0xBF800000u},  // pi
    {0xC0490FDBu, 0x250CA80Bu, 0xBF800000u},  // -pi
    {0x3FC90FDBu, kOne, 0x248CA80Bu},         // pi/2
    {0xBFC90FDBu, 0xBF800000u, 0xA5542337u},  // -pi/2
    {0x40C90FDBu, 0x00000000u, kOne},         // 2pi
    {0xC0C90FDBu, kSinAt2Pi, kOne},           // -2pi: k = 256
    {0x3089705Fu, 0x3089705Eu, kOne},         // 1e-9
    {0xB4490FDBu, kSinAt2Pi, kOne},           // -1.87253519e-07, last one at position 1.0
    {0x80000001u, kSinAt2Pi, kOne},           // the negative value nearest to zero
    {0xB4490FDCu, 0xB4C8DD9Bu, kOne},         // -1.87253534e-07, position 0.99999994
    {0x42C80000u, 0xBF01A14Du, 0x3F5CC0DBu},  // 100
    {0xC2C80000u, 0x3F01A14Cu, 0x3F5CC0DBu},  // -100
    {0x49742400u, 0xBEC3EF15u, 0x3F6C835Eu},  // 1e6: position 0.9375, f = 0
    {0x4C490FDBu, 0x00000000u, kOne},         // 52707180: no fractional bits left
    {0x50490FDBu, 0x00000000u, kOne},         // 13493038080, the upper bound
    {0xCC490FDBu, kSinAt2Pi, kOne},           // -52707180
    {0xCCC90FDBu, 0x00000000u, kOne},         // -105414360, the lower bound
    {0x7FC00000u, kAnyNaN, kAnyNaN},
    {0x7F800000u, kAnyNaN, kAnyNaN},          // +inf
    {0xFF800000u, kAnyNaN, kAnyNaN},          // -inf
};

TEST(RadianRoutines, WorkedExamplesAndEdgeCases) {
  for (const RadianCase& c : kRadianCases) {
    SCOPED_TRACE(::testing::Message() << "x = " << Bits{c.x});
    expectBits(arm_sin_f32(fromBits(c.x)), c.sin, "arm_sin_f32");
    expectBits(arm_cos_f32(fromBits(c.x)), c.cos, "arm_cos_f32");
  }
}

// 1.2345 / 2pi is about 0.19648. Times the 256 table steps that is 50.298, which splits into k =
// 50 and f = 0.298.
TEST(RadianSteps, WorkedExampleIntermediates) {
  const dsp::cubic::Position p = dsp::cubic::position(fromBits(0x3F9E0419u));
  EXPECT_EQ(bitsOf(p.in), Bits{0x3E493135u});
  EXPECT_EQ(p.k, 50u);
  EXPECT_EQ(bitsOf(p.f), Bits{0x3E989A80u});
  const dsp::cubic::Weights w = dsp::cubic::weights(p.f);
  // The four weights are about -0.0593, 0.7754, 0.3292 and -0.0453. They add up to 1, a quick
  // check when these constants have to change.
  EXPECT_EQ(bitsOf(w.wa), Bits{0xBD731506u});
  EXPECT_EQ(bitsOf(w.wb), Bits{0x3F467F0Cu});
  EXPECT_EQ(bitsOf(w.wc), Bits{0x3EA89133u});
  EXPECT_EQ(bitsOf(w.wd), Bits{0xBD396551u});
}

// Here in is the bit pattern of a float, but k is a plain integer.
struct PositionCase {
  uint32_t x, in, k;  // f = 0 in each
};

// k is in times 256, so 0.9375 gives 240. A negative scaled value has its truncated value lowered
// by one more: -1 gives n = -2 and in = -1 + 2 = 1.0, which is kept as k = 256 and not wrapped to
// 0. At -2^23 the lowered n is still exact and in is 1.0; at -2^24 it no longer fits a float, and
// in becomes 0.
constexpr PositionCase kWholeStepPositions[] = {
    {0x40490FDBu, 0x3F000000u, 128},  // pi: scaled value 0.5
    {0xC0490FDBu, 0x3F000000u, 128},  // -pi
    {0x40C90FDBu, 0x00000000u, 0},    // 2pi: one whole period
    {0xC0C90FDBu, kOne, 256},         // -2pi: n = -2
    {0x49742400u, 0x3F700000u, 240},  // 1e6: 0.9375
    {0xB4490FDBu, kOne, 256},
    {0xCC490FDBu, kOne, 256},         // -52707180
    {0xCCC90FDBu, 0x00000000u, 0},    // -105414360: n = -2^24 - 1 rounds to -2^24
    {0x4C490FDBu, 0x00000000u, 0},
    {0x50490FDBu, 0x00000000u, 0},
};

TEST(RadianSteps, PositionsOnWholeTableSteps) {
  for (const PositionCase& c : kWholeStepPositions) {
    SCOPED_TRACE(::testing::Message() << "x = " << Bits{c.x});
    const dsp::cubic::Position p = dsp::cubic::position(fromBits(c.x));
    EXPECT_EQ(bitsOf(p.in), Bits{c.in});
    EXPECT_EQ(p.k, c.k);
    EXPECT_EQ(bitsOf(p.f), Bits{0});
  }
  // The neighbour of the 0xB4490FDB row. There the scaled value is about -2^-25, and adding 1 is a
  // tie that rounds to 1.0; one bit further from zero the sum rounds to 1 - 2^-24.
  EXPECT_EQ(bitsOf(dsp::cubic::position(fromBits(0xB4490FDCu)).in), Bits{0x3F7FFFFFu});
}

// With f = 0 only wb is left, so the result is a table entry unchanged. The whole-step rows of
// kRadianCases rely on this.
TEST(RadianSteps, WeightsAtWholeStepAreExact) {
  const dsp::cubic::Weights w = dsp::cubic::weights(0.0f);
  EXPECT_EQ(bitsOf(w.wa), Bits{0});
  EXPECT_EQ(bitsOf(w.wb), Bits{kOne});
  EXPECT_EQ(bitsOf(w.wc), Bits{0});
  EXPECT_EQ(bitsOf(w.wd), Bits{0});
}

// These values need a conversion to unsigned that saturates and turns NaN into 0. For +inf k is
// far past the table, so it must be bounded before it serves as an index.
TEST(RadianSteps, NonFiniteArguments) {
  EXPECT_EQ(dsp::cubic::position(fromBits(0x7FC00000u)).k, 0u);
  EXPECT_EQ(dsp::cubic::position(fromBits(0x7F800000u)).k, UINT32_MAX);  // +inf
  EXPECT_EQ(dsp::cubic::position(fromBits(0xFF800000u)).k, 0u);         // -inf
}

struct DegreeCase {
  uint32_t theta, sin, cos;
};

// Unlike the radian rows, the sines of 1 and -1, and of 179 and -179, differ only in the sign bit.
constexpr DegreeCase kDegreeCases[] = {
    {0x428D7699u, 0x3F71A70Au, 0x3EA8F392u},  // 70.731636, the benchmark's argument
    {0x00000000u, 0x00000000u, kOne},
    {0x80000000u, 0x00000000u, kOne},
    {0x3F800000u, 0x3C8EF859u, 0x3F7FF605u},  // 1
    {0xBF800000u, 0xBC8EF859u, 0x3F7FF605u},  // -1
    {0x42340000u, 0x3F3504F3u, 0x3F3504F3u},  // 45
    {0x43330000u, 0x3C8EF859u, 0xBF7FF605u},  // 179
    {0x42B40000u, kOne, 0x248CA80Bu},         // 90
    {0xC2B40000u, 0xBF800000u, 0x248CA80Bu},  // -90
    {0xC3330000u, 0xBC8EF859u, 0xBF7FF605u},  // -179, the lower bound
    {0xC124CCCDu, 0xBE371669u, 0x3F7BDDD4u},  // -10.3
    {0x42B30000u, 0x3F7FFB02u, 0x3C0EF859u},  // 89.5
    {0x43338000u, 0x3C0EF859u, 0xBF7FFB02u},  // 179.5
    {0x4333FFFEu, 0x350F0000u, 0xBF800000u},  // 180 - 2^-15, the upper bound
    {0x4233FFFFu, 0x3F3826A6u, 0x3F31D523u},  // just below 45: the rounding window
    {0x7FC00000u, kAnyNaN, kAnyNaN},
};

TEST(DegreeRoutine, WorkedExamplesAndEdgeCases) {
  for (const DegreeCase& c : kDegreeCases) {
    SCOPED_TRACE(::testing::Message() << "theta = " << Bits{c.theta});
    // -7 is outside the range of sine and cosine, so a result that is never stored shows up as a
    // mismatch.
    float s = -7.0f, co = -7.0f;
    arm_sin_cos_f32(fromBits(c.theta), &s, &co);
    expectBits(s, c.sin, "sine");
    expectBits(co, c.cos, "cosine");
  }
}

// Fixes the order of the two stores: the cosine must be written last. The other way round, both
// would hold the sine, 0x3F71A70A.
TEST(DegreeRoutine, SharedResultLocationHoldsTheCosine) {
  float both = 0.0f;
  arm_sin_cos_f32(fromBits(0x428D7699u), &both, &both);
  EXPECT_EQ(bitsOf(both), Bits{0x3EA8F392u});
}

struct DegreeStepCase {
  uint32_t theta, i, fract;
};

// i is the floor of theta plus 179, and fract is the distance above that floor. 70.73 gives 70 +
// 179 = 249 and 0.73; -10.3 gives -11 + 179 = 168 and about 0.7.
constexpr DegreeStepCase kDegreeSteps[] = {
    {0x428D7699u, 249, 0x3F3B4C80u},  // 70.731636
    {0xC124CCCDu, 168, 0x3F333330u},  // -10.3
    {0x4333FFFEu, 358, 0x3F7FFE00u},  // 0.999969482421875
    {0x4233FFFFu, 224, 0x3F7FFFC0u},  // rounding window: the entry of 45 with a fraction near 1
    {0x42B40000u, 269, 0x00000000u},  // 90
    {0xC2B40000u, 89, 0x00000000u},   // -90: d = 0 gives 0, not 1
};

TEST(DegreeSteps, IndexAndFraction) {
  for (const DegreeStepCase& c : kDegreeSteps) {
    SCOPED_TRACE(::testing::Message() << "theta = " << Bits{c.theta});
    const dsp::linear::Step s = dsp::linear::step(fromBits(c.theta));
    EXPECT_EQ(s.i, c.i);
    EXPECT_EQ(bitsOf(s.fract), Bits{c.fract});
  }
  // NaN takes index 0, the entry of -179 degrees, so the lookup stays inside the table; the NaN
  // fraction then carries NaN into the results.
  EXPECT_EQ(dsp::linear::step(fromBits(0x7FC00000u)).i, 0u);
  EXPECT_TRUE(std::isnan(dsp::linear::step(fromBits(0x7FC00000u)).fract));
}

}  // namespace
