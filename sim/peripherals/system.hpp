#pragma once
// System module: SYS1 at 0xFFFFFF00 and SYS2 at 0xFFFFE100. Clock sources, PLL1/PLL2, the
// GCLK/HCLK/VCLK tree, peripheral enable, the hardware RAM initialisation, reset cause.
#include <algorithm>
#include <functional>

#include "peripherals/peripheral.hpp"

namespace rm46::sim {

namespace sys1 {
inline constexpr uint32_t kBase = 0xFFFFFF00u;
inline constexpr uint32_t CSDIS = 0x30, CSDISSET = 0x34, CSDISCLR = 0x38, CDDIS = 0x3C,
                          CDDISSET = 0x40, CDDISCLR = 0x44, GHVSRC = 0x48, VCLKASRC = 0x4C,
                          RCLKSRC = 0x50, CSVSTAT = 0x54, MSTGCR = 0x58, MINITGCR = 0x5C,
                          MSINENA = 0x60, MSTCGSTAT = 0x68, MINISTAT = 0x6C,
                          PLLCTL1 = 0x70, PLLCTL2 = 0x74, LPOMONCTL = 0x88,
                          CLKTEST = 0x8C, GPREG1 = 0xA0,
                          SSIR1 = 0xB0, SSIR2 = 0xB4, SSIR3 = 0xB8, SSIR4 = 0xBC, RAMGCR = 0xC0,
                          BMMCR1 = 0xC4, CPURSTCR = 0xCC, CLKCNTL = 0xD0, ECPCNTL = 0xD4,
                          DEVCR1 = 0xDC, SYSECR = 0xE0, SYSESR = 0xE4, SYSTASR = 0xE8,
                          GLBSTAT = 0xEC, DEVID = 0xF0, SSIVEC = 0xF4, SSIF = 0xF8;
inline constexpr uint32_t kClkcntlPena = 1u << 8;
inline constexpr unsigned kClkcntlVclkrShift = 16, kClkcntlVclk2rShift = 24;
inline constexpr uint32_t kMinitKey = 0xA;
inline constexpr uint32_t kMinidone = 1u << 8;
inline constexpr uint32_t kCsdisReset = 0xCE;
inline constexpr uint32_t kSysesrPorst = 1u << 15;
inline constexpr uint32_t kGlbstatOscfail = 1u << 0;
}  // namespace sys1

namespace sys2 {
inline constexpr uint32_t kBase = 0xFFFFE100u;
inline constexpr uint32_t PLLCTL3 = 0x00, STCCLKDIV = 0x08, ECPCNTL1 = 0x24, CLK2CNTRL = 0x3C,
                          VCLKACON1 = 0x40, CLKSLIP = 0x70, EFC_CTLREG = 0xEC, DIEIDL_REG0 = 0xF0,
                          DIEIDH_REG1 = 0xF4, DIEIDL_REG2 = 0xF8, DIEIDH_REG3 = 0xFC;
}  // namespace sys2

// Clock source numbers (bit positions in CSDIS/CSVSTAT, values in GHVSRC).
enum ClockSource : unsigned { kOsc = 0, kPll1 = 1, kExt1 = 3, kLfLpo = 4, kHfLpo = 5, kPll2 = 6, kExt2 = 7 };

// Operating limits of the part: above them the data sheet promises nothing.
struct ClockLimits {
  static constexpr double kGclkMaxHz = 220e6;      // GCLK and HCLK (HCLK = GCLK here)
  static constexpr double kVclkMaxHz = 110e6;      // VCLK and VCLK2
  static constexpr double kPllOutMaxHz = 220e6;    // PLL output after R
  static constexpr double kIntclkMinHz = 1e6, kIntclkMaxHz = 20e6;   // OSCIN / NR
  static constexpr double kVcoMinHz = 150e6, kVcoMaxHz = 550e6;      // INTCLK x NF
};

class SystemModule;

class Sys2Frame : public Peripheral {
 public:
  explicit Sys2Frame(SystemModule& sys);
  uint32_t pllctl3() const { return reg(sys2::PLLCTL3); }

 protected:
  bool onWrite(const RegDef& r, RegWrite& w) override;

 private:
  SystemModule& sys_;
};

class SystemModule : public Peripheral {
 public:
  // ram/vimRam: the memories the hardware initialisation fills with zeros. onRamInit runs after.
  struct Memories {
    uint8_t* ram;
    size_t ramSize;
    uint8_t* vimRam;
    size_t vimRamSize;
    std::function<void(uint32_t addr, size_t n)> onHostWrite;
  };
  SystemModule(BoardContext& ctx, double oscHz, Memories mem);
  void reset() override;

  Sys2Frame& sys2() { return sys2_; }

  double oscHz() const { return oscHz_; }
  double sourceHz(unsigned src) const;  // 0 when disabled, not valid or not implemented
  double gclkHz() const;
  double hclkHz() const { return gclkHz(); }  // HCLK = GCLK on this device
  double vclkHz() const;
  unsigned vclkDivider() const;  // HCLK / VCLK
  bool peripheralsEnabled() const { return (reg(sys1::CLKCNTL) & sys1::kClkcntlPena) != 0; }
  // Seconds of simulated time up to the cycle `now`, integrated over clock changes.
  double secondsAt(uint64_t now) const;

  // Injected faults, from cycle `at` on: the PLLs never report lock; the oscillator has failed
  // (GLBSTAT.OSCFAIL, the oscillator and the PLLs it feeds not valid).
  void injectPllNoLock(uint64_t at) { pllNoLockAt_ = std::min(pllNoLockAt_, at); }
  void injectOscFail(uint64_t at) { oscFailAt_ = std::min(oscFailAt_, at); }

  static double pllHz(double oscHz, uint32_t pllctl1, uint32_t odField, bool pll2);

 protected:
  uint32_t onRead(const RegDef& r, uint32_t stored) override;
  bool onWrite(const RegDef& r, RegWrite& w) override;
  void beforeAccess() override;

 private:
  uint32_t csvstat();
  void clockChanging();
  void clockChanged();
  void checkLimits();
  void checkPll(unsigned src, uint32_t ctl, uint32_t odField);
  bool oscFailed() const;

  double oscHz_;
  Memories mem_;
  Sys2Frame sys2_;
  uint64_t pllEnabledAt_[2] = {0, 0};  // cycle when PLL1 / PLL2 were last enabled
  uint64_t pllNoLockAt_ = kNever, oscFailAt_ = kNever;
  bool oscFailLatched_ = false;
  // simulated time integration
  uint64_t lastChangeCycle_ = 0;
  double secondsBefore_ = 0;
  double gclkSince_ = 0;

  friend class Sys2Frame;
};

}  // namespace rm46::sim
