#include "timing/r4f/block_memo.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "timing/r4f/r4f_model.hpp"

namespace rm46::timing::r4f {

// A member added to the state must be visited below (or handled apart, as the register times):
// otherwise a body applied from the memo would leave it as it was.
static_assert(sizeof(R4fState) == 6896, "R4fState changed: visit the new member in eachScalar()");

namespace {

// Every member of the state but the predictor (no body touches it), the register times, the
// multiply widths, the read-modify-write words and the statistics (handled apart). time(): a
// cycle; value(): anything else. key: the body may read it before it writes it (the others are
// the instruction in progress, set at every begin, and what last() reports).
template <class F>
[[gnu::always_inline]] inline void eachScalar(R4fState& s, F&& f) {
  f.time(s.flagsCond_, true);
  f.time(s.flagsCondMul_, true);
  f.time(s.flagsWaw_, true);
  f.time(s.frontier_, true);
  f.time(s.now_, true);
  f.time(s.issue_, false);
  f.value(s.issueStall_, false);
  f.value(s.issueCause_, false);
  f.value(s.issueReg_, false);
  f.value(s.cond_, false);
  f.value(s.passedKnown_, false);
  f.value(s.passed_, false);
  f.value(s.setsFlags_, false);
  f.value(s.dual_, false);
  f.value(s.itSkip_, false);
  f.time(s.frontierBase_, false);
  f.value(s.divLatency_, false);
  f.value(s.prev_.pair, true);
  f.value(s.prev_.rule, true);
  f.value(s.prev_.dstMask, true);
  f.time(s.prev_.issue, true);
  f.value(s.prev_.cycles, true);
  f.value(s.prev_.lead, true);
  f.value(s.prev_.thumb, true);
  f.value(s.haveSeq_, true);
  f.value(s.jumped_, true);
  f.value(s.seqPc_, false);  // keyed apart: only whether it is the body's first address matters
  f.time(s.divFree_, true);
  f.time(s.divBubble_, true);
  f.time(s.fpDone_, true);
  f.value(s.itState_, true);
  f.value(s.dualIssue_, true);
  f.value(s.fetchValid_, true);
  f.value(s.fetchLine_, true);
  f.value(s.recordFrom_, false);
  f.time(s.lineReady_, true);
  f.value(s.linesSinceRedirect_, true);
  for (int64_t& t : s.lineIssue_) f.time(t, true);
  f.time(s.portFrom_, true);
  f.time(s.portUntil_, true);
  f.value(s.flashAccess_, true);
  f.value(s.flashSeq_, true);
  f.time(s.raw_.issue, false);
  f.value(s.raw_.added, false);
  f.value(s.raw_.issueStall, false);
  f.value(s.raw_.memStall, false);
  f.value(s.raw_.penalty, false);
  f.value(s.raw_.bubble, false);
  f.value(s.raw_.issueCause, false);
  f.value(s.raw_.memCause, false);
  f.value(s.raw_.reg, false);
  f.value(s.raw_.dual, false);
}

constexpr int64_t kNeverKey = INT64_MIN;

// A cycle as the key sees it: from the origin, the far past all alike, never apart.
int64_t keyed(int64_t t, int64_t origin) {
  if (t == kNever) return kNeverKey;
  return std::max(t - origin, -BodyMemo::kHorizon);
}
int64_t relative(int64_t t, int64_t origin) { return t == kNever ? kNeverKey : t - origin; }
int64_t absolute(int64_t r, int64_t origin) { return r == kNeverKey ? kNever : r + origin; }

// What the partly written 64-bit words are after an instruction with these accesses (the model's
// rule; an instruction without any leaves none).
void rmwAfter(const BlockAccess* acc, unsigned n, uint32_t words[4], unsigned& nw) {
  PartialWords partial;
  for (unsigned i = 0; i < n; ++i)
    if (acc[i].a.write && classify(acc[i].a.addr) == MemKind::Ram) partial.store(acc[i].a.addr, acc[i].a.size);
  partial.close();
  std::copy(partial.words, partial.words + partial.n, words);
  nw = partial.n;
}

// eachScalar()'s members appended to out: those of the key, or all of them, as keyed() gives
// the times or exactly from the origin.
enum class Mode { Key, All, Exact };
template <Mode M>
struct Writer {
  int64_t* p;
  int64_t o;
  [[gnu::always_inline]] void time(int64_t& t, bool key) {
    if (M == Mode::Key && !key) return;
    *p++ = M == Mode::Exact ? relative(t, o) : keyed(t, o);
  }
  template <class T>
  [[gnu::always_inline]] void value(T& v, bool key) {
    if (M == Mode::Key && !key) return;
    *p++ = int64_t(v);
  }
};
template <Mode M>
size_t scalars(R4fState& s, int64_t origin, int64_t* out) {
  Writer<M> w{out, origin};
  eachScalar(s, w);
  return size_t(w.p - out);
}
constexpr size_t kScalars = 64;  // room for eachScalar()'s members
// eachScalar()'s members set from what Writer (Exact) wrote.
struct Reader {
  const int64_t* v;
  int64_t o;
  [[gnu::always_inline]] void time(int64_t& t, bool) { t = absolute(*v++, o); }
  template <class T>
  [[gnu::always_inline]] void value(T& x, bool) {
    x = T(*v++);
  }
};

}  // namespace

BodyMemo::BodyMemo(R4fModel& m) : m_(m), s_(static_cast<R4fState&>(m)) {}

void BodyMemo::shape(Body& b, const Fetch* f, unsigned n) {
  R4fModel& m = m_;
  uint64_t reads[3] = {}, writes[3] = {};  // bit sets of slots
  auto set = [](uint64_t* bits, unsigned slot) { bits[slot / 64] |= uint64_t{1} << (slot % 64); };
  for (unsigned i = 0; i < n; ++i) {
    const r4f::Entry& e = m.lookup(f[i]);
    for (unsigned k = 0; k < e.nsrc; ++k) {
      set(reads, e.src[k].slot);
      set(reads, e.src[k].reg);  // the accumulate check reads the register's own slot
    }
    if (e.kind == Kind::StoreMulti)
      for (unsigned r = 0; r < 15; ++r)
        if (e.coreList >> r & 1) set(reads, r);
    if (e.kind == Kind::FpStoreMulti)
      for (unsigned r = e.listFirst; r < e.listFirst + e.nregs && r < kRegs; ++r) set(reads, r);
    for (unsigned r = 0; r < kRegs; ++r) {
      if (!(e.dstMask >> r & 1)) continue;
      if (r < 15) {
        set(writes, r);
        set(writes, kSlotBase + r);
      } else if (r >= kS0) {
        set(writes, r);
        set(writes, kSlotVmov + r);
        set(writes, kSlotAcc + r);
      }
    }
  }
  b.reads.clear();
  b.writes.clear();
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    if (reads[slot / 64] >> (slot % 64) & 1) b.reads.push_back(uint8_t(slot));
    if (writes[slot / 64] >> (slot % 64) & 1) b.writes.push_back(uint8_t(slot));
  }
  b.entries.clear();
  b.next = 0;
}

const BodyMemo::Entry* BodyMemo::find(const Body& b, uint32_t addr, unsigned n, const BlockAccess* acc,
                                      unsigned nacc) {
  R4fState& s = s_;
  const int64_t o = origin_ = s.frontier_;
  stats0_ = s.stats_;
  int64_t* k = key_;
  k += scalars<Mode::Key>(s, o, k);
  *k++ = s.seqPc_ == addr;
  for (uint8_t slot : b.reads) *k++ = keyed(s.regs_.t[slot], o);
  uint64_t widths[2];
  std::memcpy(widths, s.mulWidth_, sizeof widths);
  *k++ = int64_t(widths[0]);
  *k++ = int64_t(widths[1]);
  // The accesses, instruction by instruction: where in its word the first lies, the regions of
  // the first and the last, and whether a load reads a word the instruction before left in part.
  std::memcpy(rmwWords_, s.rmwWords_, sizeof rmwWords_);
  nRmw_ = s.nRmw_;
  unsigned prev = ~0u;  // the instruction before the one with accesses at hand
  for (const Body::Group& g : b.groups) {
    if (g.first + g.count > nacc) {  // not the block's accesses: nothing to find or keep
      keyLen_ = 0;
      return nullptr;
    }
    if (g.at != prev + 1) nRmw_ = 0;      // an instruction between without any
    prev = g.at;
    const BlockAccess* a = acc + g.first;
    bool rmw = false;
    if (nRmw_)
      for (unsigned j = 0; j < g.count; ++j)
        if (!a[j].a.write && classify(a[j].a.addr) == MemKind::Ram)
          for (unsigned w = 0; w < nRmw_; ++w) rmw |= rmwWords_[w] == (a[j].a.addr >> 3);
    *k++ = int64_t(g.at) << 16 | (a[0].a.addr & 7u) | unsigned(classify(a[0].a.addr)) << 3 |
           unsigned(classify(a[g.count - 1].a.addr)) << 5 | unsigned(rmw) << 7;
    rmwAfter(a, g.count, rmwWords_, nRmw_);
  }
  if (prev + 1 != n) nRmw_ = 0;  // the body's last instruction made none
  keyLen_ = size_t(k - key_);
  // Four lanes: the multiplies do not wait for one another.
  constexpr uint64_t kMul = 0x100000001B3ull;
  uint64_t l0 = 1, l1 = 2, l2 = 3, l3 = 4;
  size_t w = 0;
  for (; w + 4 <= keyLen_; w += 4) {
    l0 = (l0 ^ uint64_t(key_[w])) * kMul;
    l1 = (l1 ^ uint64_t(key_[w + 1])) * kMul;
    l2 = (l2 ^ uint64_t(key_[w + 2])) * kMul;
    l3 = (l3 ^ uint64_t(key_[w + 3])) * kMul;
  }
  for (; w < keyLen_; ++w) l0 = (l0 ^ uint64_t(key_[w])) * kMul;
  const uint64_t h = hash_ = l0 ^ std::rotl(l1, 16) ^ std::rotl(l2, 32) ^ std::rotl(l3, 48);
  for (const Entry& e : b.entries)
    if (e.hash == h && e.key.size() == keyLen_ && std::memcmp(e.key.data(), key_, keyLen_ * sizeof(int64_t)) == 0)
      return &e;
  return nullptr;
}

int64_t BodyMemo::frontierAfter(const Entry& e) const { return s_.frontier_ + e.cycles; }

void BodyMemo::apply(const Body& b, const Entry& e) {
  R4fState& s = s_;
  const int64_t o = s.frontier_;
  eachScalar(s, Reader{e.scalars.data(), o});
  for (size_t k = 0; k < b.writes.size(); ++k) s.regs_.t[b.writes[k]] = absolute(e.slots[k], o);
  std::memcpy(s.mulWidth_, e.mulWidth, sizeof e.mulWidth);
  std::memcpy(s.rmwWords_, rmwWords_, sizeof rmwWords_);
  s.nRmw_ = nRmw_;
  s.stats_.instructions += e.instructions;
  s.stats_.dualIssued += e.dualIssued;
  s.cur_ = nullptr;
  m_.lastValid_ = false;
}

void BodyMemo::record(Body& b) {
  R4fState& s = s_;
  const R4fState::Stats& st = s.stats_;
  // A body the predictor or the flags had a say in is not one to keep (the block path admits none).
  if (!keyLen_ || st.cpsrReads != stats0_.cpsrReads || st.mispredicts != stats0_.mispredicts ||
      st.skippedInIt != stats0_.skippedInIt || s.cur_)
    return;
  Entry e;
  e.key.assign(key_, key_ + keyLen_);
  e.hash = hash_;
  int64_t buf[kScalars];
  e.scalars.assign(buf, buf + scalars<Mode::Exact>(s, origin_, buf));
  for (uint8_t slot : b.writes) e.slots.push_back(relative(s.regs_.t[slot], origin_));
  std::memcpy(e.mulWidth, s.mulWidth_, sizeof e.mulWidth);
  e.cycles = s.frontier_ - origin_;
  e.instructions = st.instructions - stats0_.instructions;
  e.dualIssued = st.dualIssued - stats0_.dualIssued;
  if (b.entries.size() < kEntriesPerBody) {
    b.entries.push_back(std::move(e));
  } else {
    b.entries[b.next] = std::move(e);
    b.next = (b.next + 1) % kEntriesPerBody;
  }
}

void BodyMemo::save() {
  if (!saved_) saved_ = std::make_unique<R4fState>(s_);
  else *saved_ = s_;
}

void BodyMemo::restore() { s_ = *saved_; }

std::vector<int64_t> BodyMemo::canonical(int64_t origin) const {
  R4fState& s = s_;
  std::vector<int64_t> out;
  int64_t buf[kScalars];
  out.assign(buf, buf + scalars<Mode::All>(s, origin, buf));
  for (int64_t t : s.regs_.t) out.push_back(keyed(t, origin));
  for (uint8_t w : s.mulWidth_) out.push_back(w);
  out.push_back(s.nRmw_);
  for (unsigned w = 0; w < s.nRmw_; ++w) out.push_back(s.rmwWords_[w]);
  return out;
}

}  // namespace rm46::timing::r4f
