// The register model: byte and halfword stores reach only the bytes they write, whatever the
// register's access kind; read-only registers and reserved bits are the guest's errors, reported
// once per register. Through the model directly, and through the bus with a small program.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "peripherals/esm.hpp"
#include "peripherals/pcr.hpp"
#include "peripherals/sci.hpp"
#include "peripherals/system.hpp"
#include "peripherals/vim.hpp"
#include "peripherals/clock.hpp"
#include "timing/model.hpp"

#include "util.hpp"

namespace rm46::sim::test {
namespace {

// The frames a case can address, fresh from reset, with a model for the time-driven ones.
struct Frames {
  std::vector<std::string> warnings;
  std::unique_ptr<timing::TimingModel> model = timing::makeSimpleModel();
  BoardClock clock{~uint64_t{0}, *model};
  BoardContext ctx{&clock, model.get(), [this](std::string_view m) { warnings.emplace_back(m); }, [] { return 0x100u; },
                   [](uint32_t a) { return fmt::format("0x{:08x}", a); }};
  std::vector<uint8_t> vimMem = std::vector<uint8_t>(vim::kRamSize);
  std::vector<uint8_t> sent;
  SystemModule sys{ctx, 16e6, SystemModule::Memories{nullptr, 0, nullptr, 0, {}}};
  Pcr pcr{ctx};
  Esm esm{ctx};
  VimRam vimRam{ctx, vimMem.data()};
  Vim vim{ctx, vimRam};
  Sci lin{ctx, sys, true, [this](uint8_t b) { sent.push_back(b); }};

  Peripheral& frame(uint32_t base) {
    for (Peripheral* p : std::initializer_list<Peripheral*>{&sys, &pcr, &esm, &vim, &vimRam, &lin})
      if (p->base() == base) return *p;
    throw std::logic_error("no frame");
  }
  // A store of `size` bytes of `value` at byte address `addr`, as the bus delivers it.
  void store(uint32_t addr, unsigned size, uint32_t value) {
    Peripheral& p = frame(addr & ~0xFFu);
    ASSERT_TRUE(p.write((addr - p.base()) & ~3u, value << (8 * (addr & 3)), lanesOf(addr, size)));
  }
  uint32_t load(uint32_t addr) {
    Peripheral& p = frame(addr & ~0xFFu);
    uint32_t v = 0;
    EXPECT_TRUE(p.read(addr - p.base(), v));
    return v;
  }
};

struct NarrowStore {
  const char* name;
  uint32_t addr;   // byte address of the store
  unsigned size;   // 1 or 2
  uint32_t value;
  uint32_t readAt;  // register read back afterwards
  uint32_t expect;
  const char* warning;  // text a guest-error warning must hold, or nullptr for none
};
void PrintTo(const NarrowStore& c, std::ostream* os) { *os << c.name; }

// Reset values: VCLKASRC 0x0909, RCLKSRC 0x0109, CLKCNTL 0x01010000, SYSESR 0x8000 (power-on),
// every PCR power-down bit set, VIM channels 0 and 1 fixed FIQ and enabled (FIRQPR0 and
// REQENASET0 bits 0-1), CSDIS 0xCE so CSVSTAT 0x31, ESM LTCPR 0x3FFF and EPSR 1 (ERROR pin high).
const NarrowStore kStores[] = {
    // read/write: only the bytes written change
    {"rw_byte1", 0xFFFFFF4D, 1, 0x05, 0xFFFFFF4C, 0x0509, nullptr},
    {"rw_halfword_upper", 0xFFFFFFD2, 2, 0x0203, 0xFFFFFFD0, 0x02030000, nullptr},
    {"rw_byte1_esm_ltcpr", 0xFFFFF535, 1, 0x12, 0xFFFFF534, 0x12FF, nullptr},
    // read/write with reserved bits: those keep reading what they read, and it is reported
    {"rw_reserved_bit16", 0xFFFFFF52, 2, 0x0001, 0xFFFFFF50, 0x0109, "reserved bits 0x00010000"},
    {"rw_fixed_fiq_channels", 0xFFFFFE10, 1, 0x00, 0xFFFFFE10, 0x3, "reserved bits"},
    {"rw_fixed_fiq_written_back", 0xFFFFFE10, 1, 0x03, 0xFFFFFE10, 0x3, nullptr},
    // write 1 to clear: zeros in the bytes written, and the bytes not written, keep their flags
    {"w1c_byte0_zero_keeps_porst", 0xFFFFFFE4, 1, 0x00, 0xFFFFFFE4, 0x8000, nullptr},
    {"w1c_byte0_ones_keeps_porst", 0xFFFFFFE4, 1, 0x38, 0xFFFFFFE4, 0x8000, nullptr},
    {"w1c_byte1_clears_porst", 0xFFFFFFE5, 1, 0x80, 0xFFFFFFE4, 0x0000, nullptr},
    {"w1c_halfword_upper_keeps_porst", 0xFFFFFFE6, 2, 0xFFFF, 0xFFFFFFE4, 0x8000, nullptr},
    // clear register of a pair: only the written byte's ones clear bits of the state
    {"clear_byte0_one_frame", 0xFFFFE0A0, 1, 0x01, 0xFFFFE080, 0xFFFFFFFE, nullptr},
    {"clear_byte3_ps6", 0xFFFFE0A3, 1, 0x0F, 0xFFFFE080, 0xF0FFFFFF, nullptr},
    {"clear_halfword_upper", 0xFFFFE0A2, 2, 0xFFFF, 0xFFFFE0A0, 0x0000FFFF, nullptr},
    {"clear_fixed_channels_stay", 0xFFFFFE40, 1, 0xFF, 0xFFFFFE30, 0x3, nullptr},
    // set register of a pair
    {"set_halfword_upper", 0xFFFFFE36, 2, 0x8000, 0xFFFFFE44, 0x80000000, nullptr},
    {"set_byte2", 0xFFFFFE52, 1, 0x01, 0xFFFFFE50, 0x00010000, nullptr},
    {"set_fixed_channels_again", 0xFFFFFE30, 1, 0x03, 0xFFFFFE30, 0x3, nullptr},
    // read-only: ignored and reported
    {"ro_byte", 0xFFFFFF54, 1, 0xFF, 0xFFFFFF54, 0x31, "read-only"},
    {"ro_halfword_esm_epsr", 0xFFFFF524, 2, 0x0000, 0xFFFFF524, 0x1, "read-only"},
};

class NarrowStores : public ::testing::TestWithParam<NarrowStore> {};

TEST_P(NarrowStores, ReachOnlyTheirBytes) {
  const NarrowStore& c = GetParam();
  Frames f;
  f.store(c.addr, c.size, c.value);
  EXPECT_EQ(f.load(c.readAt), c.expect) << fmt::format("0x{:08x} reads 0x{:08x}", c.readAt, f.load(c.readAt));
  if (c.warning) {
    ASSERT_EQ(f.warnings.size(), 1u);
    EXPECT_NE(f.warnings[0].find("guest error"), std::string::npos) << f.warnings[0];
    EXPECT_NE(f.warnings[0].find(c.warning), std::string::npos) << f.warnings[0];
  } else {
    EXPECT_TRUE(f.warnings.empty()) << f.warnings.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NarrowStores, ::testing::ValuesIn(kStores),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Registers, PowerDownByteStorePowersOnlyTheFramesAsked) {
  Frames f;
  f.store(0xFFFFE0A0, 1, 0x01);  // PSPWRDWNCLR0 byte 0: PS[0] quadrant 0
  EXPECT_FALSE(f.pcr.framePowered(6));
  f.store(0xFFFFE0A3, 1, 0x0F);  // byte 3: PS[6], the serial ports
  EXPECT_TRUE(f.pcr.framePowered(6));
  EXPECT_FALSE(f.pcr.framePowered(5));
}

TEST(Registers, GuestErrorOncePerRegister) {
  Frames f;
  f.store(0xFFFFFF54, 4, 0x1);  // CSVSTAT, read-only
  f.store(0xFFFFFF54, 1, 0x2);
  f.store(0xFFFFFFF0, 4, 0x3);  // DEVID, read-only: a register of its own
  ASSERT_EQ(f.warnings.size(), 2u);
  EXPECT_NE(f.warnings[0].find("SYS1 CSVSTAT (0xffffff54)"), std::string::npos) << f.warnings[0];
  EXPECT_NE(f.warnings[0].find("at 0x00000100"), std::string::npos) << f.warnings[0];  // the instruction
  EXPECT_NE(f.warnings[1].find("SYS1 DEVID"), std::string::npos) << f.warnings[1];
}

TEST(Registers, ReservedOffsetIsNoRegister) {
  Frames f;
  uint32_t v = 0;
  EXPECT_FALSE(f.sys.read(0x64, v));  // between MSINENA and MSTCGSTAT
  EXPECT_FALSE(f.sys.write(0x64, 1, 0xF));
  EXPECT_FALSE(f.pcr.write(0x02, 1, 0xF));  // not word-aligned
}

// TD is write-only: the data byte is lane 0; a store to another byte of TD sends nothing (and
// writes reserved bits).
TEST(Registers, TransmitDataByteLanes) {
  Frames f;
  f.store(0xFFFFFFD0, 4, 0x01010100);  // CLKCNTL: PENA, VCLK = HCLK / 2
  f.store(0xFFF7E400, 4, 1);           // GCR0: out of reset
  f.store(0xFFF7E42C, 4, 15);          // BRS
  f.store(0xFFF7E428, 4, 7);           // FORMAT: 8 bits
  f.store(0xFFF7E404, 4, 0x030000B2);  // GCR1: 8N2, TXENA, SWnRST
  f.store(0xFFF7E439, 1, 0x41);        // TD byte 1: not the data byte
  EXPECT_EQ(f.load(0xFFF7E41C) & sci::kTxEmpty, sci::kTxEmpty);
  f.store(0xFFF7E438, 1, 0x42);  // TD byte 0
  EXPECT_EQ(f.load(0xFFF7E41C) & sci::kTxEmpty, 0u);
  EXPECT_EQ(f.load(0xFFF7E438), 0u);  // write-only: reads 0
  f.lin.update(f.lin.drainedAt(f.model->now()));
  EXPECT_EQ(f.sent, std::vector<uint8_t>{0x42});
  ASSERT_EQ(f.warnings.size(), 1u);  // byte 1 of TD is reserved
  EXPECT_NE(f.warnings[0].find("SCI/LIN TD"), std::string::npos) << f.warnings[0];
  EXPECT_NE(f.warnings[0].find("reserved bits 0x00004100"), std::string::npos) << f.warnings[0];
}

// The same stores through the bus: the program stores bytes and halfwords and reads back.
TEST(Registers, NarrowStoresThroughTheBus) {
  Options o = simple();
  Simulator s(program("narrow"), o);
  uint32_t r[4] = {};
  s.onEnter("done", [&](Simulator& sim) {
    for (unsigned i = 0; i < 4; ++i) r[i] = sim.reg(4 + i);
  });
  RunResult res = s.run();
  ASSERT_EQ(res.reason, StopReason::Exit) << res.message;
  EXPECT_EQ(r[0], 0xFFFFFFFEu);  // PSPWRDWNSET0 after a byte of 1 to PSPWRDWNCLR0
  EXPECT_EQ(r[1], 0xF0FFFFFEu);  // and 0x0F to its byte 3
  EXPECT_EQ(r[2], 0x8000u);      // SYSESR after a byte of 0: PORST kept
  EXPECT_EQ(r[3], 0u);           // after a halfword of 0x8000: cleared
}

}  // namespace
}  // namespace rm46::sim::test

namespace rm46::sim::test {
namespace {

// PLL settings outside the data sheet's windows are reported when the PLL is enabled: INTCLK =
// OSCIN / NR in 1-20 MHz, VCO = INTCLK x NF in 150-550 MHz, output (VCO / OD / R) up to 220 MHz.
struct PllCase {
  const char* name;
  uint32_t pllctl1, pllctl2;
  const char* warning;
};
void PrintTo(const PllCase& c, std::ostream* os) { *os << c.name; }

const PllCase kPllCases[] = {
    // NR 1, NF 40: VCO 640 MHz; OD 2, R 32: 10 MHz out
    {"vco_above_window", 0x1F002700, 0x00000200, "PLL1 VCO at 640 MHz is outside the part's 150 MHz to 550 MHz"},
    // NR 20: INTCLK 0.8 MHz; NF 200: VCO 160 MHz
    {"intclk_below_window", 0x1F13C700, 0x00000200, "PLL1 reference clock (OSCIN / NR) of 0.8 MHz is outside"},
    // NR 1, NF 30: VCO 480 MHz; OD 1, R 1: 480 MHz out
    {"output_above_limit", 0x00001D00, 0x00000000, "PLL1 output of 480 MHz is above the part's 220 MHz"},
};

class PllLimits : public ::testing::TestWithParam<PllCase> {};

TEST_P(PllLimits, ReportedWhenThePllIsEnabled) {
  const PllCase& c = GetParam();
  Frames f;
  f.store(0xFFFFFF70, 4, c.pllctl1);
  f.store(0xFFFFFF74, 4, c.pllctl2);
  EXPECT_TRUE(f.warnings.empty()) << f.warnings.front();  // PLL1 is still off
  f.store(0xFFFFFF38, 4, 0x2);                             // CSDISCLR: PLL1 on
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_NE(f.warnings[0].find(c.warning), std::string::npos) << f.warnings[0];
}

INSTANTIATE_TEST_SUITE_P(Windows, PllLimits, ::testing::ValuesIn(kPllCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The start-up's x13.75 from a 20 MHz oscillator: 275 MHz, VCLK 137.5 MHz, both above the part.
TEST(ClockLimits, StartUpSettingsFromTwentyMegahertz) {
  std::vector<std::string> warnings;
  Options o = collecting(warnings);
  o.oscMHz = 20;
  Simulator s(program("clocks"), o);
  RunResult r = s.run();
  ASSERT_EQ(r.reason, StopReason::Exit) << r.message;
  auto has = [&](const std::string& text) {
    return std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) { return w.find(text) != w.npos; });
  };
  EXPECT_TRUE(has("PLL1 output of 275 MHz is above the part's 220 MHz"));
  EXPECT_TRUE(has("GCLK/HCLK at 275 MHz is above the part's 220 MHz"));
  EXPECT_TRUE(has("VCLK at 137.5 MHz is above the part's 110 MHz"));
  EXPECT_EQ(warnings.size(), 3u);
}

}  // namespace
}  // namespace rm46::sim::test

namespace rm46::sim::test {
namespace {

TEST(InjectedFaults, OscillatorFailureFromItsStartCycle) {
  Frames f;
  f.sys.injectOscFail(100);
  EXPECT_EQ(f.load(0xFFFFFFEC), 0u);        // GLBSTAT
  EXPECT_EQ(f.load(0xFFFFFF54) & 1u, 1u);   // CSVSTAT: oscillator valid
  f.model->advance(100);
  EXPECT_EQ(f.load(0xFFFFFFEC), sys1::kGlbstatOscfail);
  EXPECT_EQ(f.load(0xFFFFFF54) & 1u, 0u);
  f.store(0xFFFFFFEC, 1, 0x01);             // the flag clears; the oscillator stays failed
  EXPECT_EQ(f.load(0xFFFFFFEC), 0u);
  EXPECT_EQ(f.load(0xFFFFFF54) & 1u, 0u);
}

TEST(InjectedFaults, EsmGroup3PendingAtReset) {
  Frames f;
  f.esm.injectGroup3(0);
  EXPECT_NE(f.load(0xFFFFF520), 0u);  // SR3
  EXPECT_EQ(f.load(0xFFFFF524), 0u);  // EPSR: ERROR pin low
  f.store(0xFFFFF520, 4, f.load(0xFFFFF520));
  EXPECT_EQ(f.load(0xFFFFF520), 0u);
}

}  // namespace
}  // namespace rm46::sim::test
