#include "peripherals/system.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "peripherals/clock.hpp"

namespace rm46::sim {

namespace {

using namespace sys1;
using A = Access;
constexpr uint8_t R = RegDef::kOnRead, W = RegDef::kOnWrite;
constexpr uint32_t kAll = ~0u;
// Sources this device implements (bit 2 is not).
constexpr uint32_t kImplementedSources = 0xFB;

// Offsets and fields: the TMS570LS31x/21x technical reference manual (SPNU499), system module
// chapter, which this device shares. Where that chapter's fields are not at hand, every bit is
// kept as written (`kAll`) rather than guessing reserved bits. Reset values: PLLCTL1/PLLCTL2 as
// documented for the TMS570LS20216 (data sheet SPNS141, section 5.3); the other resets are the
// family's usual values, not confirmed for this part.
constexpr RegDef kSys1Regs[] = {
    {CSDIS, "CSDIS", kCsdisReset, kImplementedSources, A::ReadWrite, RegDef::kSelf, W},
    {CSDISSET, "CSDISSET", 0, kImplementedSources, A::Set, CSDIS, W},
    {CSDISCLR, "CSDISCLR", 0, kImplementedSources, A::Clear, CSDIS, W},
    {CDDIS, "CDDIS", 0, kAll},
    {CDDISSET, "CDDISSET", 0, kAll, A::Set, CDDIS},
    {CDDISCLR, "CDDISCLR", 0, kAll, A::Clear, CDDIS},
    {GHVSRC, "GHVSRC", 0, 0x0F0F000F, A::ReadWrite, RegDef::kSelf, W},  // GHVWAKE, HVLPM, GHVSRC
    {VCLKASRC, "VCLKASRC", 0x0909, 0x0F0F},                              // VCLKA2S, VCLKA1S
    {RCLKSRC, "RCLKSRC", 0x0109, 0x030F},                                // RTI1DIV, RTI1SRC
    {CSVSTAT, "CSVSTAT", 0, 0, A::ReadOnly, RegDef::kSelf, R},
    {MSTGCR, "MSTGCR", 0x5, 0x30F},    // ROM_DIV, MSTGENA
    {MINITGCR, "MINITGCR", 0x5, 0xF},  // MINITGENA key
    {MSINENA, "MSINENA", 0, kAll, A::ReadWrite, RegDef::kSelf, W},
    {MSTCGSTAT, "MSTCGSTAT", 0, 0x101, A::W1C},  // MINIDONE, MSTDONE
    {MINISTAT, "MINISTAT", 0, kAll, A::W1C},
    {PLLCTL1, "PLLCTL1", 0x2F025F00, ~(1u << 22), A::ReadWrite, RegDef::kSelf, W},
    {PLLCTL2, "PLLCTL2", 0x7FC07200, ~(1u << 21), A::ReadWrite, RegDef::kSelf, W},
    {LPOMONCTL, "LPOMONCTL", 0, kAll},
    {CLKTEST, "CLKTEST", 0, kAll},
    {GPREG1, "GPREG1", 0, kAll},
    {SSIR1, "SSIR1", 0, 0xFFFF},  // SSKEY, SSDATA
    {SSIR2, "SSIR2", 0, 0xFFFF},
    {SSIR3, "SSIR3", 0, 0xFFFF},
    {SSIR4, "SSIR4", 0, 0xFFFF},
    {RAMGCR, "RAMGCR", 0, kAll},
    {BMMCR1, "BMMCR1", 0xA, kAll},
    {CPURSTCR, "CPURSTCR", 0, kAll},
    {CLKCNTL, "CLKCNTL", 0x01010000, 0x0F0F0100, A::ReadWrite, RegDef::kSelf, W},  // VCLK2R, VCLKR, PENA
    {ECPCNTL, "ECPCNTL", 0, kAll},
    {DEVCR1, "DEVCR1", 0, kAll},
    {SYSECR, "SYSECR", 0x4000, 0xC000, A::ReadWrite, RegDef::kSelf, W},  // RESET1:RESET0
    // Reset flags PORST, OSCRST, WDRST, CPURST, SWRST, EXTRST; bit 0 (MPMODE) is read-only.
    {SYSESR, "SYSESR", kSysesrPorst, 0xE038, A::W1C},
    {SYSTASR, "SYSTASR", 0, kAll, A::W1C},          // status flags, cleared as SYSESR's are
    {GLBSTAT, "GLBSTAT", 0, 0x301, A::W1C},         // FBSLIP, RFSLIP, OSCFAIL
    {DEVID, "DEVID", 0, 0, A::ReadOnly},            // device specific; the board reports 0
    {SSIVEC, "SSIVEC", 0, 0, A::ReadOnly},          // no software interrupt is ever pending
    {SSIF, "SSIF", 0, 0xF, A::W1C},
};

constexpr RegDef kSys2Regs[] = {
    // PLL2 disabled at reset; value as PLLCTL1's. ODPLL2, PLLDIV2, REFCLKDIV2, PLLMUL2.
    {sys2::PLLCTL3, "PLLCTL3", 0x3F025F00, 0xFF3FFFFF, A::ReadWrite, RegDef::kSelf, W},
    {sys2::STCCLKDIV, "STCCLKDIV", 0, kAll},
    {sys2::ECPCNTL1, "ECPCNTL1", 0, kAll},
    {sys2::CLK2CNTRL, "CLK2CNTRL", 0x1, kAll},
    {sys2::VCLKACON1, "VCLKACON1", 0x09090909, kAll},
    {sys2::CLKSLIP, "CLKSLIP", 0x5, kAll},
    {sys2::EFC_CTLREG, "EFC_CTLREG", 0, kAll},
    {sys2::DIEIDL_REG0, "DIEIDL_REG0", 0, 0, A::ReadOnly},
    {sys2::DIEIDH_REG1, "DIEIDH_REG1", 0, 0, A::ReadOnly},
    {sys2::DIEIDL_REG2, "DIEIDL_REG2", 0, 0, A::ReadOnly},
    {sys2::DIEIDH_REG3, "DIEIDH_REG3", 0, 0, A::ReadOnly},
};

// A PLL is reported valid (locked) this many cycles after it was enabled.
constexpr uint64_t kPllLockCycles = 256;
constexpr double kLfLpoHz = 80e3, kHfLpoHz = 10e6;
// Limits are compared with this much room, so that a clock computed exactly at the limit
// (16 MHz / 6 x 165 / 2 = 220 MHz) is not reported for a rounding error.
constexpr double kLimitSlack = 1 + 1e-9;

enum LimitWarning : unsigned { kWarnGclk, kWarnVclk, kWarnPllOut, kWarnIntclk, kWarnVco, kWarnLimitKinds };

}  // namespace

Sys2Frame::Sys2Frame(SystemModule& sys) : Peripheral(sys.ctx_, "SYS2", sys2::kBase, 0x100, kSys2Regs), sys_(sys) {}

bool Sys2Frame::onWrite(const RegDef&, RegWrite& w) {  // PLLCTL3
  sys_.clockChanging();
  reg(sys2::PLLCTL3) = w.next;
  sys_.clockChanged();
  return true;
}

SystemModule::SystemModule(BoardContext& ctx, double oscHz, Memories mem)
    : Peripheral(ctx, "SYS1", sys1::kBase, 0x100, kSys1Regs), oscHz_(oscHz), mem_(std::move(mem)), sys2_(*this) {
  reset();
}

void SystemModule::reset() {
  Peripheral::reset();
  sys2_.reset();
  oscFailLatched_ = false;
  lastChangeCycle_ = 0;
  secondsBefore_ = 0;
  gclkSince_ = gclkHz();
}

double SystemModule::pllHz(double oscHz, uint32_t ctl, uint32_t odField, bool pll2) {
  double nr = ((ctl >> 16) & 0x3F) + 1;
  double nf = (ctl & 0xFFFF) / 256.0 + 1;
  double r = ((ctl >> 24) & 0x1F) + 1;
  double od = odField + 1;
  (void)pll2;
  return oscHz / nr * nf / od / r;
}

bool SystemModule::oscFailed() const { return ctx_.clock && ctx_.clock->now() >= oscFailAt_; }

double SystemModule::sourceHz(unsigned src) const {
  if (src > 7 || !((kImplementedSources >> src) & 1) || ((reg(CSDIS) >> src) & 1)) return 0;
  switch (src) {
    case kOsc: return oscHz_;
    case kPll1: return pllHz(oscHz_, reg(PLLCTL1), (reg(PLLCTL2) >> 9) & 7, false);
    case kPll2: {
      uint32_t c3 = sys2_.pllctl3();
      return pllHz(oscHz_, c3 & 0x1FFFFFFF, (c3 >> 29) & 7, true);
    }
    case kLfLpo: return kLfLpoHz;
    case kHfLpo: return kHfLpoHz;
    default: return 0;  // external clock inputs: nothing connected on the board
  }
}

double SystemModule::gclkHz() const { return sourceHz(reg(GHVSRC) & 0xF); }

unsigned SystemModule::vclkDivider() const { return ((reg(CLKCNTL) >> kClkcntlVclkrShift) & 0xF) + 1; }

double SystemModule::vclkHz() const { return hclkHz() / vclkDivider(); }

double SystemModule::secondsAt(uint64_t now) const {
  double g = gclkSince_ > 0 ? gclkSince_ : oscHz_;
  return secondsBefore_ + double(now - lastChangeCycle_) / g;
}

void SystemModule::clockChanging() {
  uint64_t now = ctx_.clock->now();
  secondsBefore_ = secondsAt(now);
  lastChangeCycle_ = now;
}

static std::string mhz(double hz) { return fmt::format("{:.6g} MHz", hz / 1e6); }

// PLL windows: RM46 data sheet's PLL timing table (INTCLK, VCO and output ranges); checked for an
// enabled PLL, whether or not it clocks anything yet.
void SystemModule::checkPll(unsigned src, uint32_t ctl, uint32_t odField) {
  if ((reg(CSDIS) >> src) & 1) return;
  const char* pll = src == kPll1 ? "PLL1" : "PLL2";
  double intclk = oscHz_ / (((ctl >> 16) & 0x3F) + 1);
  double vco = intclk * ((ctl & 0xFFFF) / 256.0 + 1);
  double out = pllHz(oscHz_, ctl, odField, src == kPll2);
  if (intclk * kLimitSlack < ClockLimits::kIntclkMinHz || intclk > ClockLimits::kIntclkMaxHz * kLimitSlack)
    warnOnce(kWarnIntclk, fmt::format("{} reference clock (OSCIN / NR) of {} is outside the part's {} to {}", pll,
                                      mhz(intclk), mhz(ClockLimits::kIntclkMinHz), mhz(ClockLimits::kIntclkMaxHz)));
  if (vco * kLimitSlack < ClockLimits::kVcoMinHz || vco > ClockLimits::kVcoMaxHz * kLimitSlack)
    warnOnce(kWarnVco, fmt::format("{} VCO at {} is outside the part's {} to {}", pll, mhz(vco),
                                   mhz(ClockLimits::kVcoMinHz), mhz(ClockLimits::kVcoMaxHz)));
  if (out > ClockLimits::kPllOutMaxHz * kLimitSlack)
    warnOnce(kWarnPllOut, fmt::format("{} output of {} is above the part's {}", pll, mhz(out),
                                      mhz(ClockLimits::kPllOutMaxHz)));
}

// After a write that can change GCLK: time integration goes on at the new frequency.
void SystemModule::clockChanged() {
  gclkSince_ = gclkHz();
  checkLimits();
}

// Clocks beyond the data sheet's limits are reported, once per kind.
void SystemModule::checkLimits() {
  checkPll(kPll1, reg(PLLCTL1), (reg(PLLCTL2) >> 9) & 7);
  uint32_t c3 = sys2_.pllctl3();
  checkPll(kPll2, c3 & 0x1FFFFFFF, (c3 >> 29) & 7);
  double g = gclkHz();
  if (g > ClockLimits::kGclkMaxHz * kLimitSlack)
    warnOnce(kWarnGclk, fmt::format("GCLK/HCLK at {} is above the part's {}", mhz(g), mhz(ClockLimits::kGclkMaxHz)));
  double v = vclkHz();
  double v2 = g / (((reg(CLKCNTL) >> kClkcntlVclk2rShift) & 0xF) + 1);
  if (std::max(v, v2) > ClockLimits::kVclkMaxHz * kLimitSlack)
    warnOnce(kWarnVclk, fmt::format("{} at {} is above the part's {}", v >= v2 ? "VCLK" : "VCLK2", mhz(std::max(v, v2)),
                                    mhz(ClockLimits::kVclkMaxHz)));
}

void SystemModule::beforeAccess() {
  // The failure is latched in GLBSTAT once; clearing the flag does not bring the oscillator back.
  if (!oscFailLatched_ && oscFailed()) {
    reg(GLBSTAT) |= kGlbstatOscfail;
    oscFailLatched_ = true;
  }
}

uint32_t SystemModule::csvstat() {
  uint64_t now = ctx_.clock->now();
  uint32_t valid = ~reg(CSDIS) & kImplementedSources;
  if ((valid & (1u << kPll1)) && now - pllEnabledAt_[0] < kPllLockCycles) valid &= ~(1u << kPll1);
  if ((valid & (1u << kPll2)) && now - pllEnabledAt_[1] < kPllLockCycles) valid &= ~(1u << kPll2);
  // The PLLs take their reference from the oscillator.
  if (now >= pllNoLockAt_ || oscFailed()) valid &= ~((1u << kPll1) | (1u << kPll2));
  if (oscFailed()) valid &= ~(1u << kOsc);
  // external inputs have no clock on this board
  valid &= ~((1u << kExt1) | (1u << kExt2));
  return valid;
}

uint32_t SystemModule::onRead(const RegDef&, uint32_t) { return csvstat(); }  // CSVSTAT

bool SystemModule::onWrite(const RegDef& r, RegWrite& w) {
  uint64_t now = ctx_.clock->now();
  switch (r.state == RegDef::kSelf ? r.off : r.state) {
    case CSDIS: {
      if (((w.old ^ w.next) >> (reg(GHVSRC) & 0xF)) & 1)
        ctx_.warn(fmt::format("CSDIS change at {} turns off the clock source of GCLK", ctx_.symbolize(ctx_.pc())));
      clockChanging();
      if ((w.old & ~w.next) & (1u << kPll1)) pllEnabledAt_[0] = now;
      if ((w.old & ~w.next) & (1u << kPll2)) pllEnabledAt_[1] = now;
      reg(CSDIS) = w.next;
      checkLimits();
      return true;
    }
    case GHVSRC: {
      unsigned src = w.next & 0xF;
      if (src > 7 || !((csvstat() >> src) & 1))
        ctx_.warn(fmt::format("GHVSRC = 0x{:08x} at {} selects clock source {}, which is not valid", w.next,
                              ctx_.symbolize(ctx_.pc()), src));
      clockChanging();
      reg(GHVSRC) = w.next;
      clockChanged();
      return true;
    }
    case PLLCTL1: case PLLCTL2:
      clockChanging();
      reg(r.off) = w.next;
      clockChanged();
      return true;
    case CLKCNTL:  // VCLK ratios: GCLK, and with it the time base, stays
      reg(CLKCNTL) = w.next;
      checkLimits();
      return true;
    case MSINENA:
      if ((reg(MINITGCR) & 0xF) == kMinitKey && w.next) {
        // Hardware initialisation: zero data (and valid ECC) in every selected memory.
        if ((w.next & 1u) && mem_.ram) {
          std::memset(mem_.ram, 0, mem_.ramSize);
          if (mem_.onHostWrite) mem_.onHostWrite(0x08000000u, mem_.ramSize);
        }
        if ((w.next & 4u) && mem_.vimRam) std::memset(mem_.vimRam, 0, mem_.vimRamSize);
        reg(MINISTAT) |= w.next;
        reg(MSTCGSTAT) |= kMinidone;
      }
      return true;
    case SYSECR:
      if ((w.next & 0xC000u) != 0x4000u)
        ctx_.warn(fmt::format("SYSECR = 0x{:08x} at {} requests a software reset, which the board does not model; "
                              "ignored", w.next, ctx_.symbolize(ctx_.pc())));
      return true;
    default: return true;
  }
}

}  // namespace rm46::sim
