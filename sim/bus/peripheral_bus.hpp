#pragma once
// The peripheral space: every 4 KiB page holding a register frame goes through one dispatcher,
// which finds the frame, merges narrow accesses into its 32-bit registers, names what the board
// does not implement, notices poll loops and lets time skip ahead to the polled register's next
// change.
#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "peripherals/clock.hpp"
#include "peripherals/pcr.hpp"
#include "peripherals/peripheral.hpp"
#include "peripherals/system.hpp"
#include "loader/symbol_table.hpp"
#include "timing/model.hpp"

namespace rm46::sim {

// The register frames the bus routes to, and what powers the serial ports' frames.
struct BusFrames {
  const std::vector<Peripheral*>& frames;  // sorted by base
  const Peripheral* lin;
  const Peripheral* sci;
  const SystemModule& sys;
  const Pcr& pcr;
};

// Peripheral select of the frames that the PCR powers (SCI/LIN and SCI share PS[6]).
inline constexpr unsigned kSciPeripheralSelect = 6;

class PeripheralBus {
 public:
  struct Settings {
    bool stopOnUnimplemented = true;  // else: warn, read 0, ignore writes
    bool timeSkip = true;
  };
  // Ends the run: an access to an unimplemented address in error mode (message, pc).
  using Stop = std::function<void(std::string, uint32_t)>;
  // A poll of a register that will not change unless the CPU writes it (Peripheral::settled):
  // the poll named as polledRegister() does, and the pc of the polling read.
  using Stalled = std::function<void(std::string, uint32_t)>;

  // pc and instret: the executing instruction and the count of completed ones, read at each access.
  PeripheralBus(BusFrames frames, BoardContext& ctx, const SymbolTable& symbols, const uint32_t& pc,
                const uint64_t& instret, Settings settings, Stop stop);

  // The frames' pages; in warning mode also the rest of the peripheral space, which reads 0 and
  // ignores writes (each address warns once).
  void mapFrames(uc_engine* uc);

  // Time skip: set by a poll of a register that changes at a known cycle; applied before the next
  // instruction, never past the clock's budget (the run's, or the call's while one runs).
  bool skipPending() const { return skipTo_ != 0; }
  void applySkip(BoardClock& clock);
  uint64_t skippedCycles() const { return skipped_; }
  void onStall(Stalled fn) { stalled_ = std::move(fn); }

  // ", polling SCI/LIN FLR (0x...) from ..." while a poll loop runs, else "".
  std::string polledRegister() const;

  // The register frame holding addr, or nullptr.
  Peripheral* frameAt(uint32_t addr) const;

  // Whether addr lies in a region mapFrames() mapped (an access there reaches read() or write()).
  bool maps(uint32_t addr) const;
  // Asked before every access that reaches the bus: false leaves it out (a read returns 0).
  using Gate = bool (*)(void* user, uint32_t addr, unsigned size, bool write);
  void setGate(Gate gate, void* user) {
    gate_ = gate;
    gateUser_ = user;
  }

 private:
  struct Page {  // a mapped region: one frame page, or a gap between them
    uint32_t base = 0;
    uint64_t size = 0;
    PeripheralBus* bus = nullptr;
    bool unimplemented = false;
  };
  struct LastRead {
    bool valid = false;
    uint32_t pc = 0, addr = 0, value = 0;
    uint64_t instr = 0;
    unsigned turns = 0;  // consecutive identical polls before this one
    Peripheral* frame = nullptr;
  };

  static uint64_t mmioRead(uc_engine*, uint64_t offset, unsigned size, void* user);
  static void mmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user);
  void mapRegion(uc_engine* uc, uint32_t base, uint64_t size, bool unimplemented);
  uint32_t read(uint32_t addr, unsigned size, bool unimpl);
  void write(uint32_t addr, unsigned size, uint32_t value, bool unimpl);
  Peripheral* frameFor(uint32_t addr, unsigned size, bool write, uint32_t value);
  void unimplemented(uint32_t addr, unsigned size, bool write, uint32_t value);
  void reserved(Peripheral* p, uint32_t addr, bool write);
  std::string regLabel(Peripheral* p, uint32_t addr) const;

  BusFrames frames_;
  BoardContext& ctx_;
  const SymbolTable& symbols_;
  const uint32_t& pc_;
  const uint64_t& instret_;
  Settings settings_;
  Stop stop_;
  Stalled stalled_;
  Gate gate_ = nullptr;
  void* gateUser_ = nullptr;
  std::vector<std::unique_ptr<Page>> pages_;
  LastRead lastRead_;
  uint64_t skipTo_ = 0, skipped_ = 0;
  std::set<uint32_t> warnedReserved_, warnedUnimplemented_;
  bool warnedPower_ = false;
};

}  // namespace rm46::sim
