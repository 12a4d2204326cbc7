#pragma once
// SCI/LIN (0xFFF7E400) and SCI (0xFFF7E500) in SCI-compatible mode: the register file and a
// double-buffered transmitter (TD -> shift register -> line) timed in simulated cycles from BRS,
// FORMAT, GCR1 and VCLK. The receiver never sees a character (nothing drives RX).
#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "peripherals/peripheral.hpp"

namespace rm46::sim {

// The line format the transmitter uses, decoded from its registers.
struct LineSettings {
  double baud = 0;
  unsigned dataBits = 0;
  char parity = 'N';  // 'N', 'E' or 'O'
  unsigned stopBits = 0;
  bool async = true;  // GCR1.TIMING MODE
  std::string str() const {  // "9601.96 baud, 8N2"
    return fmt::format("{:.2f} baud, {}{}{}{}", baud, dataBits, parity, stopBits, async ? "" : " (isosynchronous)");
  }
};

class SystemModule;

namespace sci {
inline constexpr uint32_t kLinBase = 0xFFF7E400u;
inline constexpr uint32_t kSciBase = 0xFFF7E500u;
inline constexpr uint32_t GCR0 = 0x00, GCR1 = 0x04, GCR2 = 0x08, SETINT = 0x0C, CLEARINT = 0x10,
                          SETINTLVL = 0x14, CLEARINTLVL = 0x18, FLR = 0x1C, INTVECT0 = 0x20,
                          INTVECT1 = 0x24, FORMAT = 0x28, BRS = 0x2C, ED = 0x30, RD = 0x34,
                          TD = 0x38, PIO0 = 0x3C, PIO1 = 0x40, PIO2 = 0x44, PIO3 = 0x48, PIO4 = 0x4C,
                          PIO5 = 0x50, PIO6 = 0x54, PIO7 = 0x58, PIO8 = 0x5C, LINCOMP = 0x60,
                          LINRD0 = 0x64, LINRD1 = 0x68, LINMASK = 0x6C, LINID = 0x70,
                          LINTD0 = 0x74, LINTD1 = 0x78, MBRSR = 0x7C, IODFTCTRL = 0x90;
// GCR0
inline constexpr uint32_t kGcr0Reset = 1u << 0;
// GCR1
inline constexpr uint32_t kCommMode = 1u << 0, kTimingAsync = 1u << 1, kParityEna = 1u << 2,
                          kParityEven = 1u << 3, kStop2 = 1u << 4, kClockInternal = 1u << 5,
                          kLinMode = 1u << 6, kSwnRst = 1u << 7, kLoopBack = 1u << 16,
                          kRxEna = 1u << 24, kTxEna = 1u << 25;
// FLR
inline constexpr uint32_t kIdle = 1u << 2, kTxRdy = 1u << 8, kRxRdy = 1u << 9, kTxWake = 1u << 10,
                          kTxEmpty = 1u << 11;
inline constexpr uint32_t kFlrReset = 0x00000904u;
inline constexpr uint32_t kFlrErrorBits = 0xFF000003u;  // write 1 to clear
}  // namespace sci

class Sci : public Peripheral {
 public:
  using ByteOut = std::function<void(uint8_t)>;
  // lin: the SCI/LIN module (has the LIN registers 0x60..0x7C).
  Sci(BoardContext& ctx, const SystemModule& sys, bool lin, ByteOut out);
  void reset() override;
  uint64_t nextChange() const override;
  bool settled() const override;

  // Moves the transmitter up to cycle `now`, sending finished characters.
  void update(uint64_t now);
  // Cycle at which everything written so far has left the line (now if idle).
  uint64_t drainedAt(uint64_t now) const;
  // Told the cycle at which each frame started from now on will have left the shift register, so
  // that the board can bring the transmitter up to date then and its byte reaches the sink live.
  void onFrameScheduled(std::function<void(uint64_t)> fn) { scheduled_ = std::move(fn); }
  bool transmitterBusy() const { return shifting_ || tdFull_; }
  // Line settings as programmed now / as used by the last character sent.
  LineSettings settings() const;
  const std::optional<LineSettings>& usedSettings() const { return used_; }
  // Cycles of one frame at the current settings.
  uint64_t frameCycles() const;
  uint64_t bitCycles() const;
  unsigned frameBits() const;

  // Injected fault: from cycle `at` on, the transmitter never becomes ready: TXRDY and TXEMPTY
  // read 0 and TD never moves to the shift register (a character already shifting still leaves).
  void injectStuck(uint64_t at) { stuckAt_ = std::min(stuckAt_, at); }

 protected:
  uint32_t onRead(const RegDef& r, uint32_t stored) override;
  bool onWrite(const RegDef& r, RegWrite& w) override;
  void beforeAccess() override;
  bool acceptsWrite(const RegDef& r) override;

 private:
  void startFrame(uint8_t byte, uint64_t at);

  const SystemModule& sys_;
  ByteOut out_;
  std::function<void(uint64_t)> scheduled_;
  uint32_t gcr1() const { return reg(sci::GCR1); }
  unsigned dataBits() const { return (reg(sci::FORMAT) & 7) + 1; }  // FORMAT.CHAR + 1
  bool stuck(uint64_t now) const { return now >= stuckAt_; }

  // transmitter
  bool tdFull_ = false, shifting_ = false;
  uint8_t td_ = 0, shift_ = 0;
  uint64_t shiftEnd_ = 0;
  uint64_t releasedAt_ = 0;  // SWnRST 0 -> 1
  std::optional<LineSettings> used_;
  uint64_t stuckAt_ = kNever;
};

}  // namespace rm46::sim
