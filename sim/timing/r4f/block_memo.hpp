#pragma once
// Timing by block for the r4f model: what a block's body (its instructions but the last) does to
// the model's state, recorded the first time the body runs from some entry state and applied at
// once whenever it runs from the same one again. The key holds every part of the state the body
// can read, its cycles taken from the clock at the entry, and what the model looks at in the
// body's data accesses: the region, the place in its 64-bit word, and whether a load reads a word
// the instruction before wrote in part. Cycles further back than kHorizon are all alike in the
// key: no instruction waits that long for a result, and later times only grow from them.
// A body holds no branch (a block ends at its first), no divide and nothing whose timing the
// model takes from the registers or the flags at its begin (the block path leaves those out), so
// neither the predictor nor the CPU's registers enter it.
#include <cstdint>
#include <memory>
#include <vector>

#include "memory_map.hpp"
#include "timing/model.hpp"
#include "timing/r4f/r4f_model.hpp"

namespace rm46::timing::r4f {

// A data access of a block's instruction `at`, as the block path works it out at the entry.
struct BlockAccess {
  uint8_t at;
  bool peripheral;
  MemAccess a;
};

class BodyMemo {
 public:
  static constexpr int64_t kHorizon = 256;
  static constexpr unsigned kEntriesPerBody = 8;

  struct Entry {
    std::vector<int64_t> key;
    uint64_t hash;
    std::vector<int64_t> scalars;  // every member eachScalar() visits, after the body
    std::vector<int64_t> slots;    // the register times of Body::writes, after
    uint8_t mulWidth[16];
    uint64_t instructions, dualIssued;
    int64_t cycles;  // the clock's advance over the body
  };
  // One block's body: the register times it reads and writes (from the model's decoding), and
  // the entries seen.
  struct Body {
    // The accesses of an instruction that makes some: acc[first, first + count) of find().
    struct Group {
      uint8_t at;
      uint16_t first, count;
    };
    std::vector<Group> groups;  // in order (the block path's, set after shape())
    std::vector<uint8_t> reads, writes;
    std::vector<Entry> entries;
    unsigned next = 0;  // the entry replaced next when all are taken
  };

  explicit BodyMemo(R4fModel& m);

  // The body of n instructions (fetches f) as the model decodes it.
  void shape(Body& b, const Fetch* f, unsigned n);
  // Before the body runs: its key from the model's state now and this run's accesses (acc[i]
  // made by body instruction at[i], in order), and the entry holding it, if any. Keeps the key
  // for record().
  const Entry* find(const Body& b, uint32_t addr, unsigned n, const BlockAccess* acc, unsigned nacc);
  // The entry's state after the body, in place of running it; the clock at its end, before.
  int64_t frontierAfter(const Entry& e) const;
  void apply(const Body& b, const Entry& e);
  // After the body ran instruction by instruction from the state find() keyed: keep what it did.
  void record(Body& b);

  // For the check of every hit (tests): the state as the key sees it, times from the clock at
  // the body's entry, all of it but the predictor and the statistics.
  std::vector<int64_t> canonical(int64_t origin) const;
  int64_t origin() const { return origin_; }
  void save();     // the state as it is, for restore()
  void restore();

 private:
  R4fModel& m_;
  R4fState& s_;
  static constexpr size_t kMaxKey = 64 + kSlots + 2 + 64;  // scalars, slots, widths, an access word an instruction
  int64_t key_[kMaxKey];
  size_t keyLen_ = 0;
  uint64_t hash_ = 0;
  int64_t origin_ = 0;  // the clock at the entry find() keyed
  uint32_t rmwWords_[4] = {};  // the read-modify-write words after the body (find())
  unsigned nRmw_ = 0;
  R4fState::Stats stats0_;
  std::unique_ptr<R4fState> saved_;
};

}  // namespace rm46::timing::r4f
