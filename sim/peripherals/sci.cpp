#include "peripherals/sci.hpp"

#include <fmt/format.h>

#include "peripherals/system.hpp"
#include "peripherals/clock.hpp"

namespace rm46::sim {

namespace {
using namespace sci;

using A = Access;
constexpr uint32_t kAll = ~0u, kSelf = RegDef::kSelf;
constexpr uint8_t R = RegDef::kOnRead, W = RegDef::kOnWrite;
// Interrupt enable and level bits (SETINT map): SCI sources and the LIN ones.
constexpr uint32_t kIntBits = 0xFF0723D3u;
constexpr uint32_t kPins = 0x6;  // bit 2 TX, bit 1 RX in every PIO register

// Offsets and fields: SPNU499, SCI/LIN chapter; GCR2 and MBRSR: SPNU503 sections 25.13.3 and
// 25.13.30; FORMAT and BRS: TMS570LC43x reference manual (SPNU563) sections 29.7.11 and 29.7.12.
// FLR's reset value and which flags are write-1-to-clear come from the same SCI/LIN block in
// newer devices' manuals. Resets of PIO1-PIO8, the LIN registers and IODFTCTRL are not documented
// at hand; they are taken as 0.
constexpr RegDef kLinRegs[] = {
    {GCR0, "GCR0", 0, kGcr0Reset, A::ReadWrite, kSelf, W},
    {GCR1, "GCR1", 0, 0x03033FFFu, A::ReadWrite, kSelf, W},
    {GCR2, "GCR2", 0, 0x00030101u},
    {SETINT, "SETINT", 0, kIntBits, A::Set, kSelf},
    {CLEARINT, "CLEARINT", 0, kIntBits, A::Clear, SETINT},
    {SETINTLVL, "SETINTLVL", 0, kIntBits, A::Set, kSelf},
    {CLEARINTLVL, "CLEARINTLVL", 0, kIntBits, A::Clear, SETINTLVL},
    // TXRDY, TXEMPTY and IDLE are the transmitter's and receiver's state (computed on read);
    // the error flags are write-1-to-clear.
    {FLR, "FLR", kFlrReset, kFlrErrorBits, A::W1C, kSelf, R},
    {INTVECT0, "INTVECT0", 0, 0, A::ReadOnly},
    {INTVECT1, "INTVECT1", 0, 0, A::ReadOnly},
    {FORMAT, "FORMAT", 0, 0x00070007u},  // LENGTH, CHAR
    {BRS, "BRS", 0, 0x7FFFFFFFu},        // U, M, P
    {ED, "ED", 0, 0, A::ReadOnly},       // nothing is ever received
    {RD, "RD", 0, 0, A::ReadOnly},
    {TD, "TD", 0, 0xFF, A::WriteOnly, kSelf, W},
    {PIO0, "PIO0", 0, kPins},
    {PIO1, "PIO1", 0, kPins},
    {PIO2, "PIO2", kPins, 0, A::ReadOnly},  // pin levels: both idle high
    {PIO3, "PIO3", 0, kPins},
    {PIO4, "PIO4", 0, kPins, A::Set, PIO3},
    {PIO5, "PIO5", 0, kPins, A::Clear, PIO3},
    {PIO6, "PIO6", 0, kPins},
    {PIO7, "PIO7", 0, kPins},
    {PIO8, "PIO8", 0, kPins},
    {IODFTCTRL, "IODFTCTRL", 0, 0x071F0F03u},
    // SCI/LIN only
    {LINCOMP, "LINCOMP", 0, 0x307},            // SDEL, SBREAK
    {LINRD0, "LINRD0", 0, 0, A::ReadOnly},
    {LINRD1, "LINRD1", 0, 0, A::ReadOnly},
    {LINMASK, "LINMASK", 0, 0x00FF00FFu},      // RX and TX ID masks
    {LINID, "LINID", 0, 0xFFFF},               // the received ID (23-16) is the receiver's
    {LINTD0, "LINTD0", 0, kAll},
    {LINTD1, "LINTD1", 0, kAll},
    {MBRSR, "MBRSR", 0xDAC, 0x1FFF},
};
constexpr size_t kSciOnlyCount = 25;  // the stand-alone SCI has the first 25 of them

enum Warn : unsigned { kWarnInReset, kWarnTxOff, kWarnOverwrite, kWarnSettings, kWarnLin, kWarnLoop };
}  // namespace

Sci::Sci(BoardContext& ctx, const SystemModule& sys, bool lin, ByteOut out)
    : Peripheral(ctx, lin ? "SCI/LIN" : "SCI", lin ? kLinBase : kSciBase, 0x100,
                 lin ? std::span<const RegDef>(kLinRegs) : std::span<const RegDef>(kLinRegs, kSciOnlyCount)),
      sys_(sys), out_(std::move(out)) {
  reset();
}

void Sci::reset() {
  Peripheral::reset();
  tdFull_ = shifting_ = false;
  td_ = shift_ = 0;
  shiftEnd_ = 0;
}

unsigned Sci::frameBits() const {
  unsigned bits = 1 + dataBits() + ((gcr1() & kParityEna) ? 1 : 0) + ((gcr1() & kStop2) ? 2 : 1);
  if (gcr1() & kCommMode) ++bits;  // address-bit mode carries one more bit
  return bits;
}

uint64_t Sci::bitCycles() const {
  uint32_t brs = reg(BRS);
  uint64_t p = brs & 0xFFFFFF, m = (brs >> 24) & 0xF;
  uint64_t vclks;
  if (gcr1() & kTimingAsync) vclks = p ? 16 * (p + 1) + m : 32;
  else vclks = p ? p + 1 : 2;
  return vclks * sys_.vclkDivider();
}

uint64_t Sci::frameCycles() const { return bitCycles() * frameBits(); }

LineSettings Sci::settings() const {
  LineSettings s;
  uint32_t brs = reg(BRS);
  double p = brs & 0xFFFFFF, m = (brs >> 24) & 0xF;
  double vclk = sys_.vclkHz();
  s.async = (gcr1() & kTimingAsync) != 0;
  if (s.async) s.baud = p ? vclk / (16 * (p + 1 + m / 16)) : vclk / 32;
  else s.baud = p ? vclk / (p + 1) : vclk / 2;
  s.dataBits = dataBits();
  s.parity = (gcr1() & kParityEna) ? ((gcr1() & kParityEven) ? 'E' : 'O') : 'N';
  s.stopBits = (gcr1() & kStop2) ? 2 : 1;
  return s;
}

void Sci::startFrame(uint8_t byte, uint64_t at) {
  shift_ = byte;
  shifting_ = true;
  shiftEnd_ = at + frameCycles();
  if (scheduled_) scheduled_(shiftEnd_);
  LineSettings s = settings();
  if (used_ && (used_->str() != s.str() || used_->async != s.async))
    warnOnce(kWarnSettings, fmt::format("line settings changed from {} to {}", used_->str(), s.str()));
  used_ = s;
}

void Sci::update(uint64_t now) {
  while (shifting_ && now >= shiftEnd_) {
    uint64_t end = shiftEnd_;
    shifting_ = false;
    out_(uint8_t(shift_ & ((1u << dataBits()) - 1)));
    if (tdFull_ && !stuck(end)) {  // the waiting character follows back to back
      tdFull_ = false;
      startFrame(td_, end);
    }
  }
}

uint64_t Sci::nextChange() const { return shifting_ ? shiftEnd_ : kNever; }

bool Sci::settled() const {
  uint64_t now = ctx_.clock->now();
  bool idleFinal = !(gcr1() & kSwnRst) || now >= releasedAt_ + 11 * bitCycles();  // see onRead
  return !shifting_ && (stuckAt_ == kNever || stuck(now)) && idleFinal;
}

uint64_t Sci::drainedAt(uint64_t now) const {
  if (!shifting_) return now;
  return shiftEnd_ + (tdFull_ ? frameCycles() : 0);
}

void Sci::beforeAccess() { update(ctx_.clock->now()); }

uint32_t Sci::onRead(const RegDef&, uint32_t stored) {  // FLR
  uint64_t now = ctx_.clock->now();
  uint32_t f = stored & kFlrErrorBits;
  bool ready = !tdFull_ && !stuck(now);
  if (ready) f |= kTxRdy;
  if (ready && !shifting_) f |= kTxEmpty;
  // receiver looks for 11 idle bit periods after release; RX is idle-high on the board
  if (!(gcr1() & kSwnRst) || now < releasedAt_ + 11 * bitCycles()) f |= kIdle;
  return f;
}

bool Sci::acceptsWrite(const RegDef& r) {
  if (r.off == GCR0 || (reg(GCR0) & kGcr0Reset)) return true;
  warnOnce(kWarnInReset, fmt::format("write to {} while the module is held in reset (GCR0 = 0); ignored", r.name));
  return false;
}

bool Sci::onWrite(const RegDef& r, RegWrite& w) {
  uint64_t now = ctx_.clock->now();
  switch (r.off) {
    case GCR0:
      if (!(w.next & kGcr0Reset)) reset();
      return true;
    case GCR1: {
      bool wasRunning = w.old & kSwnRst;
      reg(GCR1) = w.next;
      if (!(w.next & kSwnRst)) {  // software reset: flags and state machines at reset values
        tdFull_ = shifting_ = false;
        reg(FLR) &= ~kFlrErrorBits;
      } else if (!wasRunning) {
        releasedAt_ = now;
      }
      if (w.next & kLinMode) warnOnce(kWarnLin, "LIN mode selected; only SCI-compatible mode is modelled");
      if (w.next & kLoopBack) warnOnce(kWarnLoop, "loop-back selected; not modelled (nothing is received)");
      return true;
    }
    case TD: {
      if (!(w.mask & 0xFF)) return true;  // the data byte was not written
      uint8_t byte = w.data & 0xFF;
      if (!(gcr1() & kSwnRst) || !(gcr1() & kTxEna)) {
        warnOnce(kWarnTxOff, fmt::format("TD written (0x{:02x}) while the transmitter is {}; not sent", byte,
                                         !(gcr1() & kSwnRst) ? "in software reset (GCR1.SWnRST = 0)"
                                                             : "disabled (GCR1.TXENA = 0)"));
        return true;
      }
      if (!shifting_ && !stuck(now)) {
        startFrame(byte, now);
      } else {
        if (tdFull_) warnOnce(kWarnOverwrite, "TD written while TXRDY = 0; the waiting character is overwritten");
        td_ = byte;
        tdFull_ = true;
      }
      return true;
    }
    default: return true;
  }
}

}  // namespace rm46::sim
