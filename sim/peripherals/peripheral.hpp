#pragma once
// Common ground of the register-frame models: a frame has a base, a size and a table of its
// registers (offset, name, reset value) declared once; the bus routes aligned word accesses to it.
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

class SerialSink;

struct RegDef {
  uint32_t off;
  const char* name;
  uint32_t reset;
};

// What a peripheral may ask of the board around it.
struct BoardContext {
  timing::TimingModel* model = nullptr;
  std::function<void(std::string_view)> warn;
  // The PC of the instruction being executed, for messages.
  std::function<uint32_t()> pc;
  std::function<std::string(uint32_t)> symbolize;
};

class Peripheral {
 public:
  Peripheral(std::string_view name, uint32_t base, uint32_t size, std::span<const RegDef> regs)
      : name_(name), base_(base), size_(size), regs_(regs) {}
  virtual ~Peripheral() = default;

  std::string_view name() const { return name_; }
  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }
  bool contains(uint32_t addr) const { return addr - base_ < size_; }

  // Word access at a word-aligned offset. false: no register there (reserved offset).
  virtual bool read(uint32_t off, uint32_t& value) = 0;
  virtual bool write(uint32_t off, uint32_t value) = 0;
  virtual void reset() = 0;
  // Cycle at which what the frame reads back changes by itself next (time-driven state), or
  // kNever. Lets the board skip ahead while the CPU polls.
  static constexpr uint64_t kNever = ~0ull;
  virtual uint64_t nextChange() const { return kNever; }

  // Register name at an offset, or nullptr.
  const char* regName(uint32_t off) const;
  const RegDef* regAt(uint32_t off) const;
  std::span<const RegDef> regs() const { return regs_; }

 protected:
  std::string_view name_;
  uint32_t base_, size_;
  std::span<const RegDef> regs_;
};

// Registers that hold what is written, indexed like the frame's RegDef table; the modules keep
// their special registers in code and everything else here.
class RegStore {
 public:
  explicit RegStore(std::span<const RegDef> regs);
  void reset() {
    for (size_t i = 0; i < regs_.size(); ++i) values_[i] = regs_[i].reset;
  }
  // Polled registers are looked up on every poll: by word index, not by a search of the table.
  uint32_t* find(uint32_t off) {
    uint32_t w = off >> 2;
    if ((off & 3) || w >= byWord_.size() || byWord_[w] < 0) return nullptr;
    return &values_[size_t(byWord_[w])];
  }
  const uint32_t* find(uint32_t off) const { return const_cast<RegStore*>(this)->find(off); }
  uint32_t& at(uint32_t off);  // throws std::logic_error for an offset not in the table
  uint32_t at(uint32_t off) const { return const_cast<RegStore*>(this)->at(off); }
  // Plain storage read: false for an offset not in the table.
  bool read(uint32_t off, uint32_t& value) const {
    const uint32_t* r = find(off);
    if (r) value = *r;
    return r != nullptr;
  }

 private:
  std::span<const RegDef> regs_;
  std::vector<uint32_t> values_;
  std::vector<int16_t> byWord_;  // word offset -> index in regs_, -1 for none
};

// Set/clear register pair semantics: write 1s to set or to clear.
inline void setBits(uint32_t& reg, uint32_t v) { reg |= v; }
inline void clearBits(uint32_t& reg, uint32_t v) { reg &= ~v; }

}  // namespace rm46::sim
