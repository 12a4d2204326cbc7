#pragma once
// Timing by translated block, for a plain run: a block hook times each block with no
// per-instruction hook. A block is timed so only when its cost and the instruction behind every
// event inside it are known at its entry: no instruction the per-instruction path sends down its
// slow path, no IT block, no exclusive or swap, and every load and store at an address that the
// registers at the entry give (a base that no earlier instruction of the block wrote, or wrote by
// a fixed amount or from a literal in flash). At the entry those addresses are worked out: a read
// from flash adds its wait states, a peripheral access is expected in order, and a store into
// flash, an address nothing maps or a store into the block itself sends the run to the
// per-instruction path before the block runs. The simple model sums a block's cost once; the r4f
// model takes its body (all instructions but the last) from a memo keyed on the model's state at
// the entry and the accesses (timing/r4f/block_memo.hpp), or runs it instruction by instruction
// and keeps it there, and times the last instruction when flow has gone on; under r4f a block
// also holds no divide and no conditional instruction whose timing needs the flags.
// Whatever the engine reports inside a block (a peripheral access, an exception) first brings the
// model, the instruction count and the pc up to the instruction behind it, so the board sees what
// the per-instruction path shows it. Any block that cannot be timed so, any exception and the
// cycle budget within reach of a block end the block path for the rest of the run: the code hook
// takes over (once: each switch costs a stop and a new translation of all code).
#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "board/simulator.hpp"
#include "cpu/accesses.hpp"
#include "timing/model.hpp"
#include "timing/r4f/block_memo.hpp"
#include "timing/r4f/params.hpp"

namespace rm46::timing {
class SimpleModel;
namespace r4f {
class Decoder;
class R4fModel;
}
}  // namespace rm46::timing

namespace rm46::sim {

class BlockPath {
 public:
  explicit BlockPath(Simulator::Impl& s);
  ~BlockPath();
  BlockPath(const BlockPath&) = delete;
  BlockPath& operator=(const BlockPath&) = delete;

  // Whether the run about to start can begin on the block path.
  static bool fits(const Simulator::Impl& s);
  // The block hook in place of the code hook, before anything is translated.
  void start();
  bool active() const { return active_; }
  // A block was met that the path cannot time (the engine stopped before it), or an exception was
  // taken: the code hook takes over at the next start of the engine.
  bool leaving() const { return leaving_; }
  // Leaving at a block's entry: where the engine goes on (bit 0: Thumb), else 0.
  uint32_t resume() const { return resume_; }
  // Between two runs of the engine: the code hook back in place of the block hook.
  void leave();

  // Before a peripheral access: the instruction behind it made current. false: leave it out (the
  // run stopped before that instruction).
  bool access(uint32_t addr, unsigned size, bool write);
  // Before the engine's exception intno (-1: an error uc_emu_start returned) is handled: the
  // instruction that raised it made current. false: the run stopped before it.
  bool fault(int intno, uc_err err);
  // Code or its decoding changed: every block is decoded again at its next entry.
  void forget() { ++gen_; }
  uint64_t timed() const { return timed_; }  // instructions completed on the block path
  uint64_t memoized() const { return memoized_; }  // of those: r4f bodies from the memo

 private:
  static constexpr unsigned kMaxInstrs = 64;
  static constexpr unsigned kMaxAccesses = 256;
  // The value a register has at an instruction: the value of register reg at the block's entry
  // plus delta, or a constant; unknown after any other write.
  struct Sym {
    bool known = true, constant = false;
    uint32_t value = 0;  // delta, or the constant
    uint8_t reg = 0;
  };
  struct Mem {  // a load or store of the block
    uint8_t at;     // its instruction
    uint8_t align;  // its first address must be a multiple of this (the R4's alignment check)
    AccessPlan plan;
    Sym base, index;
    bool direct = false, fixed = false;  // no index: the first address is off (fixed) or the base at the entry plus off
    uint32_t off = 0;
  };
  // The accesses of the loads and stores from one base register, without an index: from its
  // value at the entry plus lo up to (not including) plus hi. One test at the entry clears them all.
  struct Range {
    uint8_t reg;
    int32_t lo, hi;
    uint16_t accesses;
    bool stores;
    // The alignment checks of its loads and stores: (value & alignMask) == alignWant.
    uint32_t alignMask = 0, alignWant = 0;
  };
  static constexpr int32_t kMaxSpan = 0x2000;  // of one range (hi - lo)
  // Registers as the addresses of one load or store need them: its base and index.
  struct View {
    uint8_t baseReg;
    uint32_t base, index;
    uint32_t reg(unsigned n) const { return n == baseReg ? base : index; }
    uint32_t cpsr() const { return 0; }              // no RRX index in a timed block
    uint32_t bankedSp(uint32_t) const { return 0; }  // no banked base either
  };
  struct Block {
    uint32_t addr = 1, size = 0, gen = 0;
    bool inFlash = false, timeable = false, thumb = false;
    uint8_t n = 0;
    std::vector<uint8_t> bytes;  // as decoded (a block in RAM is checked against them)
    std::vector<uint32_t> pcs;   // each instruction's address, then the block's end
    std::vector<uint32_t> raws;  // each instruction's bits
    std::vector<Mem> mems;
    std::vector<Range> ranges;
    bool indexed = false;  // a load or store with an index register: accesses one by one
    uint16_t flashReads = 0;  // of the accesses at addresses the entry cannot move
    uint16_t accesses = 0;
    timing::r4f::BodyMemo::Body body;  // r4f: all instructions but the last, with at least two
    bool memo = false;
    uint16_t need = 0;  // the entry registers the addresses need
    // What the block leaves of the registers known at its entry: those in keep as they were or
    // moved by a fixed amount, the exits' set to a constant or to another register's entry value
    // plus a fixed amount (so the next block need not read them).
    uint16_t keep = 0;
    bool copies = false;  // an exit from another register
    struct Exit {
      uint8_t reg, src;
      bool constant;
      uint32_t value;
    };
    std::vector<Exit> exits;
  };
  using Access = timing::r4f::BlockAccess;

  static void hookBlock(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static bool gate(void* user, uint32_t addr, unsigned size, bool write);
  void onBlock(uint32_t addr, uint32_t size);
  Block* blockAt(uint32_t addr, uint32_t size);  // decoded now if it was not, or changed
  size_t slot(uint32_t addr) const { return ((addr >> 1) ^ (addr >> 13)) & (kFront - 1); }
  void decode(Block& b, uint32_t addr, uint32_t size);
  // Whether b can be timed this run, from the registers at its entry: its ranges in RAM or, read
  // only, in flash (else, or indexed, as expand()).
  bool enter(const Block& b);
  void readEntry(uint16_t regs);  // from the engine into entry_
  // After b ran whole from an entry with the registers known: entry_ and the registers known at
  // the next block's entry.
  uint16_t exitFrom(const Block& b, uint16_t known);
  // This run's accesses one by one, each classified; false: b cannot be timed now.
  bool expand(const Block& b);
  View view(const Mem& m) const;  // from the registers at the entry
  void finishBlock(uint32_t next);  // the current block's instructions complete, one by one; next: where flow went
  // r4f: the current block's body from the memo, or instruction by instruction and kept there;
  // then its last instruction, flow having gone to next.
  void finishR4f(uint32_t next);
  // Checking the memo (Options::checkBlockTiming): e's state kept, the body to run instruction by
  // instruction and compared before the last instruction begins (compareMemo(): a difference stops).
  void checkMemo(const timing::r4f::BodyMemo::Entry& e);
  void compareMemo();
  void catchUp(unsigned at);   // instructions before `at` complete, `at` begins (at < n)
  void beginCurrent();
  void endCurrent(uint32_t next);
  void resumeAt(uint32_t addr);  // the engine, stopped at a block's entry, goes on there
  unsigned cost(const Block& b) const;  // with this run's accesses (enter())
  // What b may cost at most: the simple model's cost, or for r4f a bound (the budget check).
  uint64_t bound(const Block& b);  // r4f: looks b's body up in the memo (hit_)
  template <class F>
  void withModel(F&& f);  // f(model) with the model's final class
  uint64_t now() const;  // the model's clock, not through the vtable

  Simulator::Impl& s_;
  timing::SimpleModel* simple_;     // one of the two
  timing::r4f::R4fModel* r4f_;
  std::unique_ptr<timing::r4f::BodyMemo> memo_;
  const timing::r4f::BodyMemo::Entry* hit_ = nullptr;  // the current block's body in the memo
  unsigned recordAt_ = 0;  // r4f: a body not in the memo runs; keep it before this instruction begins (0: none)
  uint64_t memoized_ = 0;
  unsigned checkAt_ = 0;
  std::vector<int64_t> checkState_;
  int64_t checkOrigin_ = 0;
  timing::r4f::Params params_;
  std::unique_ptr<timing::r4f::Decoder> decoder_;
  std::unordered_map<uint32_t, std::unique_ptr<Block>> blocks_;
  static constexpr size_t kFront = 4096;
  std::array<Block*, kFront> front_{};  // direct-mapped in front of blocks_
  uint32_t gen_ = 1;
  uint64_t timed_ = 0;
  uc_hook hook_ = 0;
  bool active_ = false, leaving_ = false;
  uint32_t resume_ = 0;

  // The block running: its instruction that has begun (k_), this run's accesses, and whether
  // anything happened inside it (the rest then completes instruction by instruction).
  const Block* cur_ = nullptr;
  unsigned k_ = 0, cost_ = 0;
  bool evented_ = false;
  bool begun_ = false;     // k_ has begun in the model (the entry leaves it to the first event)
  bool detailed_ = false;  // acc_ holds this run's accesses
  unsigned stopFrom_ = 0;  // with the run stopped: its first instruction that does not execute
  Access acc_[kMaxAccesses];
  unsigned nacc_ = 0, nextAcc_ = 0, endAcc_ = 0, flashReads_ = 0;
  uint32_t entry_[16] = {};
  uint16_t known_ = 0;   // which of entry_ hold the registers at the current block's entry
  uint16_t wanted_ = 0;  // the registers the addresses of the blocks decoded need
};

}  // namespace rm46::sim
