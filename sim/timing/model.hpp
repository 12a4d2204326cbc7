#pragma once
// The interface between the CPU emulator and a timing model. The emulator executes; the model only
// counts. For every executed instruction the simulator calls begin() before it executes (so the
// model can look at flags and operand registers as they are then) and end() after it, with the
// data accesses it made and the address executed next. The cycle clock is the model's.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rm46::timing {

// Read-only view of the CPU state before the instruction of begin() executes. Reading a register
// costs a call into the emulator: a model reads only what it needs (condition flags of a
// conditional instruction, divide operands).
class CpuView {
 public:
  virtual ~CpuView() = default;
  virtual uint32_t reg(unsigned n) const = 0;  // r0..r15
  virtual uint32_t cpsr() const = 0;
  virtual uint32_t fpscr() const = 0;
};

struct Fetch {
  uint32_t pc;
  uint32_t raw;   // instruction bits; a 32-bit Thumb instruction has its first halfword in bits 31..16
  uint8_t size;   // 2 or 4
  bool thumb;
};

struct MemAccess {
  uint32_t addr;
  uint8_t size;  // bytes, as the emulator split the access
  bool write;
};

enum class StallCause : uint8_t {
  None,
  Interlock,    // waiting for a register result; InstrTiming::reg names it
  Flags,        // waiting for condition flags
  Mispredict,   // branch or return predicted wrongly, or not predictable
  FlashWait,    // instruction fetch or data access waiting for flash
  Structural,   // a unit busy (divider, load/store port, FPU pipe)
  Peripheral,   // access over the peripheral bus
  Exception,    // exception entry
};
inline constexpr unsigned kStallCauses = 8;
std::string_view stallCauseName(StallCause c);

inline constexpr uint8_t kNoReg = 0xFF;
// Register numbering for InstrTiming::reg: 0..15 core, 16 + n for Sn, 48 NZCV, 49 FPSCR flags.
inline constexpr uint8_t kRegS0 = 16;
inline constexpr uint8_t kRegFlags = 48;
inline constexpr uint8_t kRegFpFlags = 49;
// "r3", "sp", "s7", "nzcv", "fpscr.nzcv" for traces.
std::string regName(uint8_t reg);

// What the model decided for the last instruction, for traces and profiles.
struct InstrTiming {
  uint64_t issue = 0;   // cycle in which it issued
  uint32_t cycles = 0;  // cycles it added to the clock (issue cycles + stalls)
  uint32_t stall = 0;   // of which stall cycles
  StallCause cause = StallCause::None;
  uint8_t reg = kNoReg;
  bool dual = false;    // issued together with the instruction before it
};

class TimingModel {
 public:
  virtual ~TimingModel() = default;
  virtual std::string_view name() const = 0;

  virtual void begin(const Fetch& f, const CpuView& cpu) = 0;
  virtual void end(const MemAccess* acc, unsigned n, uint32_t nextPc) = 0;
  // Taking an exception instead of completing the instruction of begin().
  virtual void exception(uint32_t vector) = 0;

  // Cycle clock: the cycle in which the instruction of the last begin() issues (after begin), or
  // the cycle after the last end(). A PMCCNTR read returns this at its begin().
  virtual uint64_t now() const = 0;
  // Time passing without instructions (the simulator skipping a polling loop ahead).
  virtual void advance(uint64_t cycles) = 0;

  // Flash wrapper read wait states (FRDCNTL.RWAIT), as the firmware programs them.
  virtual void setFlashWaitStates(unsigned rwait) = 0;
  // The whole FRDCNTL value, for models that also use the address set-up wait state (ASWSTEN,
  // bit 4) and the pipeline (prefetch) mode (ENPIPE, bit 0). The flash wrapper calls this on every
  // FRDCNTL write; a model that needs only RWAIT keeps the default.
  virtual void setFlashReadControl(uint32_t frdcntl) { setFlashWaitStates((frdcntl >> 8) & 0xFu); }

  virtual const InstrTiming& last() const = 0;

  // The clock, pipeline and predictor state as a copy, and putting such a copy back (decode caches
  // are not part of it): calls started from one saved state all start as the first did. A model
  // without them throws std::logic_error.
  virtual std::unique_ptr<TimingModel> saveState() const;
  virtual void restoreState(const TimingModel& saved);
};

namespace r4f {
struct Params;
}
// Parameter overrides by name (r4f::readParamsFile), in the order given.
using ParamOverrides = std::vector<std::pair<std::string, long long>>;

std::unique_ptr<TimingModel> makeSimpleModel();
std::unique_ptr<TimingModel> makeR4fModel(const r4f::Params& p);
// By name: sim::makeTimingModel() (board/models.hpp), the one table of the models.

}  // namespace rm46::timing
