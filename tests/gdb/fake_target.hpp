#pragma once
// An in-memory target for the stub's tests: 64 KiB of "flash" at 0 and 64 KiB of RAM at 0x08000000,
// and a toy CPU that knows six ARM encodings (anything else is a no-op moving pc on by 4):
//   add r0, r0, #1   str r0, [r1]   ldr r2, [r1]   b .   udf #0 (undefined: SIGILL)
//   bkpt #0          (the program's end, exit status r0 & 0xff)
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "gdb/target.hpp"

namespace rm46::gdb::test {

inline constexpr uint32_t kFlashBase = 0, kFlashSize = 0x10000;
inline constexpr uint32_t kRamBase = 0x08000000, kRamSize = 0x10000;
inline constexpr uint32_t kAdd = 0xE2800001, kStr = 0xE5810000, kLdr = 0xE5912000, kSpin = 0xEAFFFFFE,
                          kUdf = 0xE7F000F0, kBkpt = 0xE1200070, kNop = 0xE1A00000;

class FakeTarget : public Target {
 public:
  FakeTarget() : flash_(kFlashSize), ram_(kRamSize) { reset(); }

  // Places instructions at addr (flash or RAM).
  void load(uint32_t addr, const std::vector<uint32_t>& words) {
    for (uint32_t w : words) {
      writeMemory(addr, reinterpret_cast<const uint8_t*>(&w), 4);
      addr += 4;
    }
  }

  uint64_t readRegister(unsigned reg) override {
    if (reg < 16) return r[reg];
    if (reg == kCpsr) return cpsr;
    if (reg >= kD0 && reg < kD0 + 16) return d[reg - kD0];
    return fpscr;
  }
  void writeRegister(unsigned reg, uint64_t v) override {
    if (reg < 16) r[reg] = static_cast<uint32_t>(v);
    else if (reg == kCpsr) cpsr = static_cast<uint32_t>(v);
    else if (reg >= kD0 && reg < kD0 + 16) d[reg - kD0] = v;
    else fpscr = static_cast<uint32_t>(v);
  }

  size_t readMemory(uint32_t addr, uint8_t* out, size_t len) override {
    size_t n = 0;
    for (; n < len; ++n) {
      uint8_t* b = byteAt(addr + static_cast<uint32_t>(n));
      if (!b) break;
      out[n] = *b;
    }
    return n;
  }
  size_t writeMemory(uint32_t addr, const uint8_t* data, size_t len) override {
    size_t n = 0;
    for (; n < len; ++n) {
      uint8_t* b = byteAt(addr + static_cast<uint32_t>(n));
      if (!b) break;
      *b = data[n];
    }
    return n;
  }

  Stop step() override {
    Stop s;
    execute(s);
    return s;
  }
  Stop resume(const std::atomic<bool>& stop) override {
    for (bool first = true;; first = false) {
      if (stop.load(std::memory_order_relaxed)) return Stop{StopKind::Interrupt};
      if (!first && breakpoints.count(r[15])) {
        Stop s{StopKind::Breakpoint};
        s.breakKind = breakpoints.find(r[15])->second;
        return s;
      }
      Stop s;
      if (!execute(s)) return s;
    }
  }

  bool setBreakpoint(BreakKind type, uint32_t addr, unsigned kind) override {
    if (kind != 2 && kind != 3 && kind != 4) return false;
    breakpoints.emplace(addr, type);
    return true;
  }
  bool clearBreakpoint(BreakKind, uint32_t addr, unsigned) override { return breakpoints.erase(addr) > 0; }
  bool setWatchpoint(WatchKind type, uint32_t addr, uint32_t len) override {
    if (addr < kRamBase || addr + len > kRamBase + kRamSize) return false;  // RAM only, as on the board
    watchpoints.insert({type, addr, len});
    return true;
  }
  bool clearWatchpoint(WatchKind type, uint32_t addr, uint32_t len) override {
    return watchpoints.erase({type, addr, len}) > 0;
  }

  void reset() override {
    std::memset(r, 0, sizeof r);
    std::memset(d, 0, sizeof d);
    cpsr = 0x1D3;  // SVC mode, IRQ and FIQ masked, as after reset
    fpscr = 0;
    instructions = 0;
    ++resets;
  }
  std::string cyclesText() override { return fmt::format("cycles {}\nPMCCNTR {}\n", instructions, instructions); }
  std::string reportText() override { return fmt::format("run so far: {} instructions, pc 0x{:08x}\n", instructions, r[15]); }

  uint32_t r[16] = {};
  uint32_t cpsr = 0, fpscr = 0;
  uint64_t d[16] = {};
  uint64_t instructions = 0;
  int resets = -1;
  std::map<uint32_t, BreakKind> breakpoints;
  std::set<std::tuple<WatchKind, uint32_t, uint32_t>> watchpoints;

 private:
  uint8_t* byteAt(uint32_t a) {
    if (a - kFlashBase < kFlashSize) return &flash_[a - kFlashBase];
    if (a - kRamBase < kRamSize) return &ram_[a - kRamBase];
    return nullptr;
  }
  bool watched(uint32_t addr, bool write, Stop& s) {
    for (const auto& [kind, a, len] : watchpoints) {
      const bool hit = kind == WatchKind::Access || (kind == WatchKind::Write) == write;
      if (hit && addr + 4 > a && addr < a + len) {
        s = Stop{StopKind::Watchpoint};
        s.watchKind = kind;
        s.watchAddress = addr < a ? a : addr;
        return true;
      }
    }
    return false;
  }
  // One instruction; false with s filled when the run must stop before or after it. A watched
  // access stops before the instruction, as a data watchpoint on the core does.
  bool execute(Stop& s) {
    uint32_t insn = 0;
    if (readMemory(r[15], reinterpret_cast<uint8_t*>(&insn), 4) != 4) {
      s = Stop{StopKind::Exception};
      s.signal = 11;
      s.message = fmt::format("prefetch abort at 0x{:08x}", r[15]);
      return false;
    }
    if ((insn == kStr || insn == kLdr) && watched(r[1], insn == kStr, s)) return false;
    uint32_t next = r[15] + 4;
    switch (insn) {
      case kAdd: ++r[0]; break;
      case kStr: writeMemory(r[1], reinterpret_cast<const uint8_t*>(&r[0]), 4); break;
      case kLdr: readMemory(r[1], reinterpret_cast<uint8_t*>(&r[2]), 4); break;
      case kSpin: next = r[15]; break;
      case kUdf:
        s = Stop{StopKind::Exception};
        s.signal = 4;
        s.message = fmt::format("undefined instruction at 0x{:08x}", r[15]);
        r[14] = r[15] + 4;
        r[15] = 4;  // the undefined-instruction vector
        ++instructions;
        return false;
      case kBkpt:
        s = Stop{StopKind::Exited};
        s.exitStatus = static_cast<int>(r[0] & 0xFF);
        s.message = "end of the program";
        return false;
      default: break;
    }
    r[15] = next;
    ++instructions;
    s = Stop{StopKind::Step};
    return true;
  }

  std::vector<uint8_t> flash_, ram_;
};

}  // namespace rm46::gdb::test
