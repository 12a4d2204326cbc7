#pragma once
// Common ground of the register-frame models. Each frame declares its registers once, as data: offset,
// name, reset value, the bits a write may change, and the access kind. The base class applies that
// table to every bus access (byte lanes included) and reports the guest's mistakes; a module adds
// callbacks only for registers whose reads or writes have side effects.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rm46::timing {
class TimingModel;
}

namespace rm46::sim {

class BoardClock;

enum class Access : uint8_t {
  ReadWrite,  // holds the writable bits written
  ReadOnly,   // hardware state; a write is a guest error and is ignored
  W1C,        // status flags: writing 1 clears a flag, 0 leaves it
  Set,        // writing 1 sets the bit in the register named by `state`, 0 leaves it
  Clear,      // writing 1 clears the bit in the register named by `state`, 0 leaves it
  WriteOnly,  // reads 0; what is written goes to the module's write callback
};

struct RegDef {
  static constexpr uint32_t kSelf = ~0u;
  static constexpr uint8_t kOnRead = 1, kOnWrite = 2;
  uint32_t off;
  const char* name;
  uint32_t reset;
  uint32_t writable;  // bits a write may change; the others are reserved or read-only
  Access access = Access::ReadWrite;
  // Offset of the register holding the bits: kSelf, or the register a Set/Clear register (or a
  // read-back alias) acts on.
  uint32_t state = kSelf;
  uint8_t hooks = 0;  // kOnRead / kOnWrite: the module's onRead / onWrite callback runs
};

// What a peripheral may ask of the board around it.
struct BoardContext {
  const BoardClock* clock = nullptr;     // the cycle now
  timing::TimingModel* model = nullptr;  // the flash wrapper's wait states go to it
  std::function<void(std::string_view)> warn;
  // The PC of the instruction being executed, for messages.
  std::function<uint32_t()> pc;
  std::function<std::string(uint32_t)> symbolize;
};

// One bus write as it reaches a register: the bytes written (others 0), which bytes (mask of
// whole bytes), the register's bits before, and the value it will hold (the module may change it).
struct RegWrite {
  uint32_t data, mask, old, next;
};

// Bit mask of the byte lanes in `lanes` (bit n: byte n of the word).
constexpr uint32_t laneMask(unsigned lanes) {
  uint32_t m = 0;
  for (unsigned b = 0; b < 4; ++b)
    if (lanes & (1u << b)) m |= 0xFFu << (8 * b);
  return m;
}

// Byte lanes of a `size`-byte access at byte address `addr`.
constexpr unsigned lanesOf(uint32_t addr, unsigned size) {
  return ((1u << size) - 1) << (addr & 3) & 0xF;
}

class Peripheral {
 public:
  Peripheral(BoardContext& ctx, std::string_view name, uint32_t base, uint32_t size, std::span<const RegDef> regs);
  virtual ~Peripheral() = default;

  std::string_view name() const { return name_; }
  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }
  bool contains(uint32_t addr) const { return addr - base_ < size_; }

  // Word read at a word-aligned offset. false: no register there (reserved offset).
  virtual bool read(uint32_t off, uint32_t& value);
  // Write of the byte lanes `lanes` (bit n = byte n) of `value` at a word-aligned offset; the
  // other bytes of the register are not touched. false: no register there.
  virtual bool write(uint32_t off, uint32_t value, unsigned lanes = 0xF);
  virtual void reset();
  // Cycle at which what the frame reads back changes by itself next (time-driven state), or
  // kNever. Lets the board skip ahead while the CPU polls.
  static constexpr uint64_t kNever = ~0ull;
  virtual uint64_t nextChange() const { return kNever; }
  // true: what the frame reads back will not change again unless the CPU writes to it (nothing
  // time-driven is still to come). A frame that cannot say reads as never settled.
  virtual bool settled() const { return false; }

  // Register name at an offset, or nullptr.
  const char* regName(uint32_t off) const;
  const RegDef* regAt(uint32_t off) const;
  std::span<const RegDef> regs() const { return regs_; }

 protected:
  // Callbacks of registers flagged kOnRead / kOnWrite. onRead gets the stored bits and returns
  // what the register reads; onWrite may adjust w.next, and returns false to store nothing.
  virtual uint32_t onRead(const RegDef&, uint32_t stored) { return stored; }
  virtual bool onWrite(const RegDef&, RegWrite&) { return true; }
  // Runs before every access that reaches a register (time-driven state catches up here).
  virtual void beforeAccess() {}
  // false: the frame ignores this write as a whole (the module has said why).
  virtual bool acceptsWrite(const RegDef&) { return true; }

  // The bits held for a register of the table (by its own offset). Inline: a poll's read asks
  // for several (the serial port's flags need its baud rate and the clock divider).
  uint32_t& reg(uint32_t off) {
    int i = index(off);
    if (i < 0) [[unlikely]] notInTable(off);
    return values_[size_t(stateOf_[size_t(i)])];
  }
  uint32_t reg(uint32_t off) const { return const_cast<Peripheral*>(this)->reg(off); }
  // A warning naming the frame and the instruction at fault.
  void warnAt(const std::string& what) const;
  // warnAt, once per kind (0..31) for the simulator's lifetime.
  void warnOnce(unsigned kind, const std::string& what);

  BoardContext& ctx_;
  std::string_view name_;
  uint32_t base_, size_;
  std::span<const RegDef> regs_;

 private:
  void guestError(size_t index, const std::string& what);
  [[noreturn]] void notInTable(uint32_t off) const;
  // Polled registers are looked up on every poll: by word index, not by a search of the table.
  int index(uint32_t off) const {
    uint32_t w = off >> 2;
    return (off & 3) || w >= byWord_.size() ? -1 : byWord_[w];
  }

  std::vector<uint32_t> values_;   // per table entry
  std::vector<int16_t> byWord_;    // word offset -> table index, -1 for none
  std::vector<int16_t> stateOf_;   // table index -> index of the entry holding its bits
  std::vector<bool> warned_;       // one guest-error warning per register
  uint32_t warnedKinds_ = 0;       // warnOnce's kinds already reported
};

}  // namespace rm46::sim
