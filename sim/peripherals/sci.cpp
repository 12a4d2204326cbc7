#include "peripherals/sci.hpp"

#include <fmt/format.h>

#include "peripherals/system.hpp"
#include "timing/model.hpp"

namespace rm46::sim {

namespace {
using namespace sci;

constexpr RegDef kLinRegs[] = {
    {GCR0, "GCR0", 0}, {GCR1, "GCR1", 0}, {GCR2, "GCR2", 0}, {SETINT, "SETINT", 0},
    {CLEARINT, "CLEARINT", 0}, {SETINTLVL, "SETINTLVL", 0}, {CLEARINTLVL, "CLEARINTLVL", 0},
    {FLR, "FLR", kFlrReset}, {INTVECT0, "INTVECT0", 0}, {INTVECT1, "INTVECT1", 0},
    {FORMAT, "FORMAT", 0}, {BRS, "BRS", 0}, {ED, "ED", 0}, {RD, "RD", 0}, {TD, "TD", 0},
    {PIO0, "PIO0", 0}, {PIO1, "PIO1", 0}, {PIO2, "PIO2", 0}, {PIO3, "PIO3", 0}, {PIO4, "PIO4", 0},
    {PIO5, "PIO5", 0}, {PIO6, "PIO6", 0}, {PIO7, "PIO7", 0}, {PIO8, "PIO8", 0},
    {IODFTCTRL, "IODFTCTRL", 0},
    // SCI/LIN only
    {LINCOMP, "LINCOMP", 0}, {LINRD0, "LINRD0", 0}, {LINRD1, "LINRD1", 0}, {LINMASK, "LINMASK", 0},
    {LINID, "LINID", 0}, {LINTD0, "LINTD0", 0}, {LINTD1, "LINTD1", 0}, {MBRSR, "MBRSR", 0xDAC},
};
constexpr size_t kSciOnlyCount = 25;  // the stand-alone SCI has the first 25 of them

enum Warn : unsigned { kWarnInReset, kWarnTxOff, kWarnOverwrite, kWarnSettings, kWarnLin, kWarnLoop };
}  // namespace

Sci::Sci(BoardContext& ctx, const SystemModule& sys, bool lin, ByteOut out)
    : Peripheral(lin ? "SCI/LIN" : "SCI", lin ? kLinBase : kSciBase, 0x100,
                 lin ? std::span<const RegDef>(kLinRegs) : std::span<const RegDef>(kLinRegs, kSciOnlyCount)),
      ctx_(ctx), sys_(sys), out_(std::move(out)), store_(regs_) {
  reset();
}

void Sci::reset() {
  store_.reset();
  gcr0_ = gcr1_ = flrErr_ = setint_ = setintlvl_ = 0;
  tdFull_ = shifting_ = false;
  td_ = shift_ = 0;
  shiftEnd_ = 0;
}

void Sci::warnOnce(unsigned which, const std::string& what) {
  if (warned_ & (1u << which)) return;
  warned_ |= 1u << which;
  ctx_.warn(fmt::format("{} at {}: {}", name_, ctx_.symbolize(ctx_.pc()), what));
}

unsigned Sci::frameBits() const {
  unsigned data = (store_.at(FORMAT) & 7) + 1;
  unsigned bits = 1 + data + ((gcr1_ & kParityEna) ? 1 : 0) + ((gcr1_ & kStop2) ? 2 : 1);
  if (gcr1_ & kCommMode) ++bits;  // address-bit mode carries one more bit
  return bits;
}

uint64_t Sci::bitCycles() const {
  uint32_t brs = store_.at(BRS);
  uint64_t p = brs & 0xFFFFFF, m = (brs >> 24) & 0xF;
  uint64_t vclks;
  if (gcr1_ & kTimingAsync) vclks = p ? 16 * (p + 1) + m : 32;
  else vclks = p ? p + 1 : 2;
  return vclks * sys_.vclkDivider();
}

uint64_t Sci::frameCycles() const { return bitCycles() * frameBits(); }

LineSettings Sci::settings() const {
  LineSettings s;
  uint32_t brs = store_.at(BRS);
  double p = brs & 0xFFFFFF, m = (brs >> 24) & 0xF;
  double vclk = sys_.vclkHz();
  s.async = (gcr1_ & kTimingAsync) != 0;
  if (s.async) s.baud = p ? vclk / (16 * (p + 1 + m / 16)) : vclk / 32;
  else s.baud = p ? vclk / (p + 1) : vclk / 2;
  s.dataBits = (store_.at(FORMAT) & 7) + 1;
  s.parity = (gcr1_ & kParityEna) ? ((gcr1_ & kParityEven) ? 'E' : 'O') : 'N';
  s.stopBits = (gcr1_ & kStop2) ? 2 : 1;
  return s;
}

void Sci::startFrame(uint8_t byte, uint64_t at) {
  shift_ = byte;
  shifting_ = true;
  shiftEnd_ = at + frameCycles();
  LineSettings s = settings();
  if (used_ && (used_->str() != s.str() || used_->async != s.async))
    warnOnce(kWarnSettings, fmt::format("line settings changed from {} to {}", used_->str(), s.str()));
  used_ = s;
}

void Sci::update(uint64_t now) {
  while (shifting_ && now >= shiftEnd_) {
    uint64_t end = shiftEnd_;
    shifting_ = false;
    out_(uint8_t(shift_ & ((1u << ((store_.at(FORMAT) & 7) + 1)) - 1)));
    if (tdFull_) {  // the waiting character follows back to back
      tdFull_ = false;
      startFrame(td_, end);
    }
  }
}

uint64_t Sci::nextChange() const { return shifting_ ? shiftEnd_ : kNever; }

uint64_t Sci::drainedAt(uint64_t now) const {
  if (!shifting_) return now;
  return shiftEnd_ + (tdFull_ ? frameCycles() : 0);
}

bool Sci::read(uint32_t off, uint32_t& value) {
  if (!store_.find(off)) return false;
  uint64_t now = ctx_.model->now();
  update(now);
  switch (off) {
    case GCR0: value = gcr0_; return true;
    case GCR1: value = gcr1_; return true;
    case SETINT: case CLEARINT: value = setint_; return true;
    case SETINTLVL: case CLEARINTLVL: value = setintlvl_; return true;
    case FLR: {
      uint32_t f = flrErr_;
      if (!tdFull_) f |= kTxRdy;
      if (!tdFull_ && !shifting_) f |= kTxEmpty;
      // receiver looks for 11 idle bit periods after release; RX is idle-high on the board
      if (!(gcr1_ & kSwnRst) || now < releasedAt_ + 11 * bitCycles()) f |= kIdle;
      value = f;
      return true;
    }
    case INTVECT0: case INTVECT1: case ED: case RD: case TD: value = 0; return true;
    case PIO2: value = 0x6; return true;  // both pins idle high
    case PIO4: case PIO5: value = store_.at(PIO3); return true;
    default: value = store_.at(off); return true;
  }
}

bool Sci::write(uint32_t off, uint32_t v) {
  if (!store_.find(off)) return false;
  uint64_t now = ctx_.model->now();
  update(now);
  if (off == GCR0) {
    if (!(v & kGcr0Reset)) reset();
    gcr0_ = v & kGcr0Reset;
    return true;
  }
  if (!(gcr0_ & kGcr0Reset)) {
    warnOnce(kWarnInReset, fmt::format("write to {} while the module is held in reset (GCR0 = 0); ignored",
                                       regName(off)));
    return true;
  }
  switch (off) {
    case GCR1: {
      bool wasRunning = gcr1_ & kSwnRst;
      gcr1_ = v & 0x030339FFu;
      if (!(gcr1_ & kSwnRst)) {  // software reset: flags and state machines at reset values
        tdFull_ = shifting_ = false;
        flrErr_ = 0;
      } else if (!wasRunning) {
        releasedAt_ = now;
      }
      if (gcr1_ & kLinMode) warnOnce(kWarnLin, "LIN mode selected; only SCI-compatible mode is modelled");
      if (gcr1_ & kLoopBack) warnOnce(kWarnLoop, "loop-back selected; not modelled (nothing is received)");
      return true;
    }
    case SETINT: setint_ |= v; return true;
    case CLEARINT: setint_ &= ~v; return true;
    case SETINTLVL: setintlvl_ |= v; return true;
    case CLEARINTLVL: setintlvl_ &= ~v; return true;
    case FLR: flrErr_ &= ~(v & kFlrErrorBits); return true;
    case INTVECT0: case INTVECT1: case ED: case RD: case PIO2: return true;  // read-only
    case PIO4: store_.at(PIO3) |= v; return true;
    case PIO5: store_.at(PIO3) &= ~v; return true;
    case TD: {
      uint8_t byte = v & 0xFF;
      if (!(gcr1_ & kSwnRst) || !(gcr1_ & kTxEna)) {
        warnOnce(kWarnTxOff, fmt::format("TD written (0x{:02x}) while the transmitter is {}; not sent", byte,
                                         !(gcr1_ & kSwnRst) ? "in software reset (GCR1.SWnRST = 0)"
                                                            : "disabled (GCR1.TXENA = 0)"));
        return true;
      }
      if (!shifting_) {
        startFrame(byte, now);
      } else {
        if (tdFull_) warnOnce(kWarnOverwrite, "TD written while TXRDY = 0; the waiting character is overwritten");
        td_ = byte;
        tdFull_ = true;
      }
      return true;
    }
    default: store_.at(off) = v; return true;
  }
}

}  // namespace rm46::sim
