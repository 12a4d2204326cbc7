// The committed tables: sample rows, exceptional entries, and every entry against an independent
// long double evaluation of the exact angle.

#include <cmath>
#include <span>

#include "bits.hpp"
#include "table_data.hpp"

namespace {

using table_data::degreeCos;
using table_data::degreeSin;
using table_data::radianCos;
using table_data::radianSin;

// What the two patterns mean depends on the list: sine then cosine in the radian rows, cosine then
// sine in the degree rows.
struct Row {
  unsigned index;
  uint32_t first, second;
};

// (index, sinTable, cosTable) of the radian tables.
constexpr Row kRadianRows[] = {
    {0, 0xBCC90AB0u, 0x3F7FEC43u},   {1, 0x00000000u, 0x3F800000u},   {2, 0x3CC90AB0u, 0x3F7FEC43u},
    {32, 0x3F3085BBu, 0x3F396842u},  {50, 0x3F6ED89Eu, 0x3EB8442Au},  {65, 0x3F800000u, 0x248CA80Bu},
    {129, 0x250CA80Bu, 0xBF800000u}, {193, 0xBF800000u, 0xA5542337u}, {257, 0xA58D3B9Eu, 0x3F800000u},
    {258, 0x3CC90AB0u, 0x3F7FEC43u}, {51, 0x3F710908u, 0x3EAC7CD4u},  {52, 0x3F731447u, 0x3EA09AE5u},
    {53, 0x3F74FA0Bu, 0x3E94A031u},
};

// (index, cosTable, sinTable) of the degree tables.
constexpr Row kDegreeRows[] = {
    {0, 0xBF7FF605u, 0xBC8EF859u},   {1, 0xBF7FD814u, 0xBD0EF2C6u},   {179, 0x3F800000u, 0x00000000u},
    {180, 0x3F7FF605u, 0x3C8EF859u}, {224, 0x3F3504F3u, 0x3F3504F3u}, {249, 0x3EAF1D44u, 0x3F708FB2u},
    {250, 0x3EA6B0DFu, 0x3F720D81u}, {359, 0xBF800000u, 0x250CA80Bu}, {89, 0x248CA80Bu, 0xBF800000u},
    {269, 0x248CA80Bu, 0x3F800000u},
};

// The two tables must be passed in the column order of the rows. Indexes are not range-checked, so
// a new row has to lie inside both tables.
void expectRows(std::span<const Row> rows, std::span<const float> first, std::span<const float> second) {
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "entry " << r.index);
    EXPECT_EQ(bitsOf(first[r.index]), Bits{r.first});
    EXPECT_EQ(bitsOf(second[r.index]), Bits{r.second});
  }
}

TEST(Tables, RadianSampleRows) { expectRows(kRadianRows, radianSin, radianCos); }
TEST(Tables, DegreeSampleRows) { expectRows(kDegreeRows, degreeCos, degreeSin); }

// Entry i belongs to the angle (i - 1) * 2pi/256, so entry 0 lies one step before zero and entry
// 258 one step past 2pi. Sine is odd, hence the minus sign for entry 0; cosine is even.
TEST(Tables, RadianEndEntriesRepeatTheStepsBesideZero) {
  EXPECT_EQ(bitsOf(radianSin[0]), bitsOf(-radianSin[2]));
  EXPECT_EQ(bitsOf(radianSin[258]), bitsOf(radianSin[2]));
  EXPECT_EQ(bitsOf(radianCos[0]), bitsOf(radianCos[2]));
  EXPECT_EQ(bitsOf(radianCos[258]), bitsOf(radianCos[2]));
}

// The exceptional entries are decimal values rounded to binary32.
TEST(Tables, ExceptionalEntriesAreTheRoundedDecimals) {
  // These are entries whose true value is zero. Radian entry 129 is 128 steps of 2pi/256, that is
  // pi; 257 is 2pi, 65 is pi/2 and 193 is 3pi/2. In the degree tables 89 is -90 degrees, 269 is 90
  // and 359 is 180.
  EXPECT_EQ(bitsOf(radianSin[129]), bitsOf(1.22e-16f));
  EXPECT_EQ(bitsOf(radianSin[257]), bitsOf(-2.45e-16f));
  EXPECT_EQ(bitsOf(radianCos[65]), bitsOf(6.1e-17f));
  EXPECT_EQ(bitsOf(radianCos[193]), bitsOf(-1.84e-16f));
  EXPECT_EQ(bitsOf(degreeCos[89]), bitsOf(6.1e-17f));
  EXPECT_EQ(bitsOf(degreeCos[269]), bitsOf(6.1e-17f));
  EXPECT_EQ(bitsOf(degreeSin[359]), bitsOf(1.22e-16f));
}

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// A table entry whose expected value is given here instead of being computed from its angle.
struct Exceptional {
  unsigned index;
  float value;
};

// Every entry not listed as exceptional is the exact value of its angle rounded to binary32; no
// entry is -0.0. sinl/cosl are accurate to about 2^-63, far inside the rounding of binary32.
void expectCorrectlyRounded(std::span<const float> table, long double (*fn)(long double),
                            long double (*angle)(unsigned), std::span<const Exceptional> exceptional) {
  for (unsigned i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "entry " << i);
    // Evaluated in long double and rounded to binary32 once, at the cast; a listed exception then
    // replaces the result.
    float want = static_cast<float>(fn(angle(i)));
    for (const Exceptional& e : exceptional)
      if (e.index == i) want = e.value;
    EXPECT_EQ(bitsOf(table[i]), bitsOf(want));
    EXPECT_NE(bitsOf(table[i]), Bits{0x80000000u});
  }
}

// The index is converted before 1 is subtracted: in unsigned arithmetic entry 0 would wrap to
// 4294967295 steps instead of giving -1.
long double radianAngle(unsigned i) { return (static_cast<long double>(i) - 1) * (2 * kPi / 256); }
// Entry 0 is -179 degrees, entry 179 is 0 and entry 359 is 180. The cast comes first for the same
// reason as above.
long double degreeAngle(unsigned k) { return (static_cast<long double>(k) - 179) * (kPi / 180); }
// Wrappers with the exact signature of the fn parameter, since C++20 does not promise that the
// address of a library function may be taken.
long double sinL(long double a) { return sinl(a); }
long double cosL(long double a) { return cosl(a); }

TEST(Tables, RadianSineIsCorrectlyRounded) {
  // Entry 1 needs no exception although its sine is zero too: its angle is exactly 0, for which
  // sinl returns exactly +0.
  const Exceptional e[] = {{129, 1.22e-16f}, {257, -2.45e-16f}};
  expectCorrectlyRounded(radianSin, sinL, radianAngle, e);
}
TEST(Tables, RadianCosineIsCorrectlyRounded) {
  const Exceptional e[] = {{65, 6.1e-17f}, {193, -1.84e-16f}};
  expectCorrectlyRounded(radianCos, cosL, radianAngle, e);
}
TEST(Tables, DegreeSineIsCorrectlyRounded) {
  const Exceptional e[] = {{359, 1.22e-16f}};
  expectCorrectlyRounded(degreeSin, sinL, degreeAngle, e);
}
TEST(Tables, DegreeCosineIsCorrectlyRounded) {
  const Exceptional e[] = {{89, 6.1e-17f}, {269, 6.1e-17f}};
  expectCorrectlyRounded(degreeCos, cosL, degreeAngle, e);
}

}  // namespace
