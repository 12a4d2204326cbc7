// SCI/LIN transmitter: characters leave at the frame time that BRS, FORMAT, GCR1 and VCLK give,
// TXRDY/TXEMPTY follow the double buffer, and the line settings are decoded from the registers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "util.hpp"

namespace rm46::sim::test {
namespace {

struct Format {
  const char* program;
  unsigned brs, dataBits, parityBits, stopBits;
  char parity;
};

// Reset clocks: GCLK = HCLK = OSCIN = 16 MHz, VCLK = HCLK / 2 (CLKCNTL.VCLKR = 1).
constexpr double kVclkHz = 8e6;
constexpr uint64_t kCpuPerVclk = 2;
constexpr uint64_t kSlack = 16;  // a few turns of the polling loop
constexpr const char* kText = "U*abcdef";

uint64_t frameCycles(const Format& f) {
  uint64_t bits = 1 + f.dataBits + f.parityBits + f.stopBits;
  return bits * 16 * (f.brs + 1) * kCpuPerVclk;
}

std::vector<uint32_t> stamps(Simulator& s, unsigned n) {
  std::vector<uint32_t> v;
  uint32_t base = *s.symbol("stamps");
  for (unsigned i = 0; i < n; ++i) v.push_back(s.read32(base + 4 * i));
  return v;
}

void PrintTo(const Format& f, std::ostream* os) {
  *os << f.program << ": BRS " << f.brs << ", " << f.dataBits << f.parity << f.stopBits;
}

class SciFormats : public ::testing::TestWithParam<Format> {};

TEST_P(SciFormats, FrameTimingAndLineSettings) {
  const Format& f = GetParam();
  std::vector<uint32_t> runs[2];
  for (bool skip : {true, false}) {
    std::vector<std::string> warnings;
    Options o = collecting(warnings);
    o.timeSkip = skip;
    Simulator s(program(f.program), o);
    RunResult r = s.run();
    ASSERT_EQ(r.reason, StopReason::Exit) << r.message;
    std::string expectText;
    for (const char* c = kText; *c; ++c) expectText += char(*c & ((1 << f.dataBits) - 1));
    EXPECT_EQ(s.serialText(), expectText);

    auto ls = s.lineSettings();
    ASSERT_TRUE(ls);
    double baud = kVclkHz / (16.0 * (f.brs + 1));
    EXPECT_EQ(ls->str(), fmt::format("{:.2f} baud, {}{}{}", baud, f.dataBits, f.parity, f.stopBits));

    std::vector<uint32_t> t = stamps(s, 9);  // eight TD writes, then the line idle
    uint64_t frame = frameCycles(f);
    // The first two characters go straight in (shift register, then TD); from the third on each
    // waits for one frame to end.
    EXPECT_LT(t[1] - t[0], kSlack);
    for (unsigned k = 2; k < 8; ++k) {
      EXPECT_GE(t[k] - t[k - 1], frame - kSlack) << "character " << k;
      EXPECT_LE(t[k] - t[k - 1], frame + kSlack) << "character " << k;
    }
    // After the last write, TXEMPTY waits for two frames: the one shifting and the one in TD.
    EXPECT_GE(t[8] - t[7], 2 * frame - kSlack);
    EXPECT_LE(t[8] - t[7], 2 * frame + kSlack);
    runs[skip ? 0 : 1] = t;
  }
  // Skipping ahead while polling changes no time stamp by more than one polling turn.
  for (unsigned k = 0; k < 9; ++k) {
    EXPECT_LE(std::max(runs[0][k], runs[1][k]) - std::min(runs[0][k], runs[1][k]), 3u) << "stamp " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SciFormats,
                         ::testing::Values(Format{"sci_8n2", 15, 8, 0, 2, 'N'}, Format{"sci_8n1", 15, 8, 0, 1, 'N'},
                                           Format{"sci_7e1", 9, 7, 1, 1, 'E'}, Format{"sci_5o2", 3, 5, 1, 2, 'O'}),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace
}  // namespace rm46::sim::test
