#include "peripherals/system.hpp"

#include <cstring>

#include <fmt/format.h>

#include "timing/model.hpp"

namespace rm46::sim {

namespace {

using namespace sys1;

constexpr RegDef kSys1Regs[] = {
    {CSDIS, "CSDIS", kCsdisReset},  {CSDISSET, "CSDISSET", 0}, {CSDISCLR, "CSDISCLR", 0},
    {CDDIS, "CDDIS", 0},            {CDDISSET, "CDDISSET", 0}, {CDDISCLR, "CDDISCLR", 0},
    {GHVSRC, "GHVSRC", 0},          {VCLKASRC, "VCLKASRC", 0x0909}, {RCLKSRC, "RCLKSRC", 0x0109},
    {CSVSTAT, "CSVSTAT", 0},        {MSTGCR, "MSTGCR", 0x5},   {MINITGCR, "MINITGCR", 0x5},
    {MSINENA, "MSINENA", 0},        {MSTCGSTAT, "MSTCGSTAT", 0}, {MINISTAT, "MINISTAT", 0},
    {PLLCTL1, "PLLCTL1", 0x2F025F00}, {PLLCTL2, "PLLCTL2", 0x7FC07200},
    {LPOMONCTL, "LPOMONCTL", 0},    {CLKTEST, "CLKTEST", 0},   {GPREG1, "GPREG1", 0},
    {SSIR1, "SSIR1", 0},            {SSIR2, "SSIR2", 0},       {SSIR3, "SSIR3", 0},
    {SSIR4, "SSIR4", 0},            {RAMGCR, "RAMGCR", 0},     {BMMCR1, "BMMCR1", 0xA},
    {CPURSTCR, "CPURSTCR", 0},      {CLKCNTL, "CLKCNTL", 0x01010000}, {ECPCNTL, "ECPCNTL", 0},
    {DEVCR1, "DEVCR1", 0},          {SYSECR, "SYSECR", 0x4000}, {SYSESR, "SYSESR", kSysesrPorst},
    {SYSTASR, "SYSTASR", 0},        {GLBSTAT, "GLBSTAT", 0},   {DEVID, "DEVID", 0},
    {SSIVEC, "SSIVEC", 0},          {SSIF, "SSIF", 0},
};

constexpr RegDef kSys2Regs[] = {
    {sys2::PLLCTL3, "PLLCTL3", 0x3F025F00},  // PLL2 disabled at reset; value as PLLCTL1's
    {sys2::STCCLKDIV, "STCCLKDIV", 0},
    {sys2::ECPCNTL1, "ECPCNTL1", 0},
    {sys2::CLK2CNTRL, "CLK2CNTRL", 0x1},
    {sys2::VCLKACON1, "VCLKACON1", 0x09090909},
    {sys2::CLKSLIP, "CLKSLIP", 0x5},
    {sys2::EFC_CTLREG, "EFC_CTLREG", 0},
    {sys2::DIEIDL_REG0, "DIEIDL_REG0", 0},
    {sys2::DIEIDH_REG1, "DIEIDH_REG1", 0},
    {sys2::DIEIDL_REG2, "DIEIDL_REG2", 0},
    {sys2::DIEIDH_REG3, "DIEIDH_REG3", 0},
};

// Sources this device implements (bit 2 is not).
constexpr uint32_t kImplementedSources = 0xFB;
// A PLL is reported valid (locked) this many cycles after it was enabled.
constexpr uint64_t kPllLockCycles = 256;
constexpr double kLfLpoHz = 80e3, kHfLpoHz = 10e6;

}  // namespace

Sys2Frame::Sys2Frame(SystemModule& sys)
    : Peripheral("SYS2", sys2::kBase, 0x100, kSys2Regs), sys_(sys), store_(kSys2Regs) {}

bool Sys2Frame::read(uint32_t off, uint32_t& value) {
  return store_.read(off, value);
}

bool Sys2Frame::write(uint32_t off, uint32_t value) {
  uint32_t* r = store_.find(off);
  if (!r) return false;
  if (off >= sys2::DIEIDL_REG0) return true;  // die id is read-only
  if (off == sys2::PLLCTL3) sys_.clockChanging();
  *r = value;
  return true;
}

SystemModule::SystemModule(BoardContext& ctx, double oscHz, Memories mem)
    : Peripheral("SYS1", sys1::kBase, 0x100, kSys1Regs),
      ctx_(ctx), oscHz_(oscHz), mem_(std::move(mem)), store_(kSys1Regs), sys2_(*this) {
  reset();
}

void SystemModule::reset() {
  store_.reset();
  sys2_.reset();
  csdis_ = store_.at(CSDIS);
  ghvsrc_ = store_.at(GHVSRC);
  clkcntl_ = store_.at(CLKCNTL);
  pllctl1_ = store_.at(PLLCTL1);
  pllctl2_ = store_.at(PLLCTL2);
  minitgcr_ = store_.at(MINITGCR);
  msinena_ = mstcgstat_ = ministat_ = 0;
  sysesr_ = kSysesrPorst;
  glbstat_ = 0;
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

double SystemModule::sourceHz(unsigned src) const {
  if (src > 7 || !((kImplementedSources >> src) & 1) || ((csdis_ >> src) & 1)) return 0;
  switch (src) {
    case kOsc: return oscHz_;
    case kPll1: return pllHz(oscHz_, pllctl1_, (pllctl2_ >> 9) & 7, false);
    case kPll2: {
      uint32_t c3 = sys2_.pllctl3();
      return pllHz(oscHz_, c3 & 0x1FFFFFFF, (c3 >> 29) & 7, true);
    }
    case kLfLpo: return kLfLpoHz;
    case kHfLpo: return kHfLpoHz;
    default: return 0;  // external clock inputs: nothing connected on the board
  }
}

double SystemModule::gclkHz() const { return sourceHz(ghvsrc_ & 0xF); }

unsigned SystemModule::vclkDivider() const { return ((clkcntl_ >> kClkcntlVclkrShift) & 0xF) + 1; }

double SystemModule::vclkHz() const { return hclkHz() / vclkDivider(); }

double SystemModule::secondsAt(uint64_t now) const {
  double g = gclkSince_ > 0 ? gclkSince_ : oscHz_;
  return secondsBefore_ + double(now - lastChangeCycle_) / g;
}

void SystemModule::clockChanging() {
  uint64_t now = ctx_.model->now();
  secondsBefore_ = secondsAt(now);
  lastChangeCycle_ = now;
}

uint32_t SystemModule::csvstat() {
  uint64_t now = ctx_.model->now();
  uint32_t valid = ~csdis_ & kImplementedSources;
  if ((valid & (1u << kPll1)) && now - pllEnabledAt_[0] < kPllLockCycles) valid &= ~(1u << kPll1);
  if ((valid & (1u << kPll2)) && now - pllEnabledAt_[1] < kPllLockCycles) valid &= ~(1u << kPll2);
  // external inputs have no clock on this board
  valid &= ~((1u << kExt1) | (1u << kExt2));
  return valid;
}

bool SystemModule::read(uint32_t off, uint32_t& value) {
  switch (off) {
    case CSDIS: case CSDISSET: case CSDISCLR: value = csdis_; return true;
    case CSVSTAT: value = csvstat(); return true;
    case GHVSRC: value = ghvsrc_; return true;
    case CLKCNTL: value = clkcntl_; return true;
    case PLLCTL1: value = pllctl1_; return true;
    case PLLCTL2: value = pllctl2_; return true;
    case MINITGCR: value = minitgcr_; return true;
    case MSINENA: value = msinena_; return true;
    case MSTCGSTAT: value = mstcgstat_; return true;
    case MINISTAT: value = ministat_; return true;
    case SYSESR: value = sysesr_; return true;
    case GLBSTAT: value = glbstat_; return true;
    case CDDISSET: case CDDISCLR: value = store_.at(CDDIS); return true;
    default: break;
  }
  return store_.read(off, value);
}

bool SystemModule::write(uint32_t off, uint32_t v) {
  uint64_t now = ctx_.model->now();
  switch (off) {
    case CSDIS: case CSDISSET: case CSDISCLR: {
      uint32_t old = csdis_;
      uint32_t next = off == CSDIS ? v : off == CSDISSET ? (csdis_ | v) : (csdis_ & ~v);
      next &= kImplementedSources;
      if (((old ^ next) >> (ghvsrc_ & 0xF)) & 1)
        ctx_.warn(fmt::format("CSDIS change at {} turns off the clock source of GCLK", ctx_.symbolize(ctx_.pc())));
      clockChanging();
      if ((old & ~next) & (1u << kPll1)) pllEnabledAt_[0] = now;
      if ((old & ~next) & (1u << kPll2)) pllEnabledAt_[1] = now;
      csdis_ = next;
      return true;
    }
    case CSVSTAT: return true;  // read-only
    case GHVSRC: {
      unsigned src = v & 0xF;
      if (src > 7 || !((csvstat() >> src) & 1))
        ctx_.warn(fmt::format("GHVSRC = 0x{:08x} at {} selects clock source {}, which is not valid",
                              v, ctx_.symbolize(ctx_.pc()), src));
      clockChanging();
      ghvsrc_ = v;
      gclkSince_ = gclkHz();
      return true;
    }
    case CLKCNTL: clkcntl_ = v & 0x0F0F0100u; return true;
    case PLLCTL1:
      clockChanging();
      pllctl1_ = v;
      gclkSince_ = gclkHz();
      return true;
    case PLLCTL2:
      clockChanging();
      pllctl2_ = v;
      gclkSince_ = gclkHz();
      return true;
    case MINITGCR: minitgcr_ = v & 0xF; return true;
    case MSINENA:
      msinena_ = v;
      if ((minitgcr_ & 0xF) == kMinitKey && v) {
        // Hardware initialisation: zero data (and valid ECC) in every selected memory.
        if ((v & 1u) && mem_.ram) {
          std::memset(mem_.ram, 0, mem_.ramSize);
          if (mem_.onHostWrite) mem_.onHostWrite(0x08000000u, mem_.ramSize);
        }
        if ((v & 4u) && mem_.vimRam) std::memset(mem_.vimRam, 0, mem_.vimRamSize);
        ministat_ |= v;
        mstcgstat_ |= kMinidone;
      }
      return true;
    case MSTCGSTAT: mstcgstat_ &= ~v; return true;  // write 1 to clear
    case MINISTAT: ministat_ &= ~v; return true;
    case SYSESR: sysesr_ &= ~v; return true;
    case GLBSTAT: glbstat_ &= ~v; return true;
    case DEVID: return true;
    case CDDISSET: store_.at(CDDIS) |= v; return true;
    case CDDISCLR: store_.at(CDDIS) &= ~v; return true;
    case SYSECR:
      if ((v & 0xC000u) != 0x4000u)
        ctx_.warn(fmt::format("SYSECR = 0x{:08x} at {} requests a software reset, which the board "
                              "does not model; ignored", v, ctx_.symbolize(ctx_.pc())));
      store_.at(SYSECR) = v;
      return true;
    default: break;
  }
  uint32_t* r = store_.find(off);
  if (!r) return false;
  *r = v;
  return true;
}

}  // namespace rm46::sim
