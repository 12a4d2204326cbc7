#include "board/blocks.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "board/impl.hpp"
#include "cpu/arm.hpp"
#include "cpu/prechecks.hpp"
#include "memory_map.hpp"
#include "timing/r4f/decode.hpp"
#include "timing/r4f/r4f_model.hpp"
#include "timing/simple.hpp"

namespace rm46::sim {

namespace {

using timing::r4f::Kind;

// The instructions a timed block may hold: those whose effect on the registers the decoder's
// destination mask says in full (a change of mode, which banks registers, makes them all unknown). Traps raise an exception, which ends the block path; an encoding the decoder does not know
// may write anything.
bool timeableKind(const timing::r4f::Entry& e) {
  if (e.exceptionReturn) return false;
  switch (e.kind) {
    case Kind::Alu: case Kind::Mul: case Kind::Div: case Kind::Load: case Kind::Store: case Kind::LoadDual:
    case Kind::StoreDual: case Kind::LoadMulti: case Kind::StoreMulti: case Kind::Branch: case Kind::BranchReg:
    case Kind::CallReg: case Kind::FpData: case Kind::FpToCore: case Kind::FpLoad: case Kind::FpStore:
    case Kind::FpLoadMulti: case Kind::FpStoreMulti: case Kind::VmrsFlags: case Kind::Mrs: case Kind::MsrFlags:
    case Kind::Barrier: case Kind::Trap: case Kind::CpRead: case Kind::CpWrite: case Kind::FpSys: case Kind::Isb:
    case Kind::Serialising:
      return true;
    default:
      return false;
  }
}

// The accesses a load or store of a timed block makes (of the kinds it admits).
unsigned accessCount(const AccessPlan& p) {
  return p.kind == AccessPlan::Single ? 1 : p.kind == AccessPlan::Pair ? 2 : p.count;
}

// Which way a load/store multiple moves its base on write-back.
bool multiAscends(uint32_t raw, bool thumb, uint32_t size) {
  if (thumb && size == 2) return (raw & 0xFE00u) != 0xB400u;  // PUSH descends; POP, LDMIA, STMIA ascend
  return raw & (1u << 23);                                    // the U bit (ARM and Thumb-2 alike)
}

constexpr int kRegIds[15] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                             UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                             UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};

}  // namespace

BlockPath::BlockPath(Simulator::Impl& s)
    : s_(s),
      // fits() admits these two: the kind says the class
      simple_(s.kind.info.name == "simple" ? static_cast<timing::SimpleModel*>(s.model.get()) : nullptr),
      r4f_(simple_ ? nullptr : static_cast<timing::r4f::R4fModel*>(s.model.get())),
      params_(timing::r4f::withOverrides({})),
      decoder_(std::make_unique<timing::r4f::Decoder>(params_)) {
  if (r4f_) memo_ = std::make_unique<timing::r4f::BodyMemo>(*r4f_);
}

BlockPath::~BlockPath() = default;

bool BlockPath::fits(const Simulator::Impl& s) {
  return s.opts.blockTiming && (s.kind.info.name == "simple" || s.kind.info.name == "r4f") && !s.replaying &&
         !s.opts.trace && !s.observer && !s.debug && s.planned && !s.brackets.isOpen();
}

void BlockPath::start() {
  uc_engine* uc = s_.emu.get();
  check(uc_hook_del(uc, s_.codeHookHandle), "remove the code hook");
  s_.codeHookHandle = 0;
  hook_ = s_.emu.hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&hookBlock), this, "block hook");
  s_.bus.setGate(&gate, this);
  active_ = true;
}

void BlockPath::leave() {
  uc_engine* uc = s_.emu.get();
  check(uc_hook_del(uc, hook_), "remove the block hook");
  // What was translated calls the block hook: translate it again with the code hook. (A flush of
  // the whole translation buffer clears all of it, a gigabyte.)
  check(uc_ctl_remove_cache(uc, kFlashBase, uint64_t(kFlashBase) + kFlashSize), "drop the code translated in flash");
  check(uc_ctl_remove_cache(uc, kRamBase, uint64_t(kRamBase) + kRamSize), "drop the code translated in RAM");
  s_.codeHookHandle = s_.emu.hook(UC_HOOK_CODE, s_.codeHook(false), &s_, "code hook");
  s_.bus.setGate(nullptr, nullptr);
  active_ = leaving_ = false;
  resume_ = 0;
  cur_ = nullptr;
}

bool BlockPath::gate(void* user, uint32_t addr, unsigned size, bool write) {
  return static_cast<BlockPath*>(user)->access(addr, size, write);
}

inline unsigned BlockPath::cost(const Block& b) const {
  return b.n + ((b.inFlash ? b.n : 0u) + flashReads_) * simple_->waitStates();
}

inline uint64_t BlockPath::now() const { return r4f_ ? r4f_->now() : simple_->now(); }

uint64_t BlockPath::bound(const Block& b) {
  if (simple_) return cost(b);
  // r4f: the body's end from the memo, else far above what any instruction or access takes with
  // the longest flash wait (16 + 1); the last instruction's likewise.
  hit_ = b.memo ? memo_->find(b.body, b.addr, b.n - 1u, acc_, nacc_) : nullptr;
  if (!hit_) return 256 + 64 * uint64_t(b.n + b.accesses);
  unsigned last = 0;
  for (unsigned i = nacc_; i > 0 && acc_[i - 1].at == b.n - 1u; --i) ++last;
  return uint64_t(memo_->frontierAfter(*hit_) - int64_t(r4f_->now())) + 64 + 32 * last;
}

template <class F>
void BlockPath::withModel(F&& f) {
  if (r4f_) f(*r4f_);
  else f(*simple_);
}

void BlockPath::readEntry(uint16_t regs) {
  int ids[15];
  void* to[15];
  int n = 0;
  for (uint32_t w = regs; w; w &= w - 1, ++n) {
    const unsigned r = unsigned(std::countr_zero(w));
    ids[n] = kRegIds[r];
    to[n] = &entry_[r];
  }
  uc_reg_read_batch(s_.emu.get(), ids, to, n);
  known_ |= regs;
}

uint16_t BlockPath::exitFrom(const Block& b, uint16_t known) {
  uint32_t was[15];
  std::memcpy(was, entry_, sizeof was);
  uint16_t out = known & b.keep;
  for (const Block::Exit& x : b.exits) {
    entry_[x.reg] = x.constant ? x.value : was[x.src] + x.value;
    if (x.constant || (x.src != x.reg && (known >> x.src & 1))) out |= uint16_t(1u << x.reg);
  }
  return out;
}

inline bool BlockPath::enter(const Block& b) {
  // The registers that the blocks before did not say.
  if (const uint16_t miss = b.need & ~known_) readEntry(miss);
  detailed_ = false;
  if (b.indexed || r4f_) return expand(b);  // r4f: the memo's key needs every access
  flashReads_ = b.flashReads;
  for (const Range& r : b.ranges) {
    const uint32_t v = entry_[r.reg];
    if ((v & r.alignMask) != r.alignWant) return false;  // the alignment fault the R4 takes
    const uint32_t lo = v + uint32_t(r.lo), len = uint32_t(r.hi - r.lo);
    if (lo - kRamBase <= kRamSize - len) {
      if (r.stores && !b.inFlash && lo < b.addr + b.size && lo + len > b.addr) return expand(b);
    } else if (!r.stores && lo - kFlashBase <= kFlashSize - len) {
      flashReads_ += r.accesses;
    } else {
      return expand(b);
    }
  }
  return true;
}

[[gnu::always_inline]] inline void BlockPath::onBlock(uint32_t addr, uint32_t size) {
  Simulator::Impl& s = s_;
  if (s.stopping || leaving_) {  // the block does not run
    if (!s.stopping) {  // an exception was taken in the block before: on from this one's start
      s.pendingResume = true;
      resumeAt(addr);
    }
    uc_emu_stop(s.emu.get());
    return;
  }
  // The registers known stay known only through a block timed whole (not the first block, nor
  // one with events inside).
  uint16_t known = known_;
  known_ = 0;
  if (cur_) {
    const Block& ran = *cur_;
    const bool whole = !evented_;  // nothing stopped it inside: the registers as its decoding says
    if (r4f_) {
      finishR4f(addr);
    } else if (!evented_ && simple_->now() + cost_ <= s.clock.deadline()) {
      simple_->advance(cost_);
      s.instret += cur_->n;
      timed_ += cur_->n;
      cur_ = nullptr;
    } else {
      finishBlock(addr);
    }
    if (s.stopping) return;  // at a deadline inside the last block; the engine is stopping
    if (whole && ran.copies) {
      known_ = exitFrom(ran, known);
    } else if (whole) {
      known &= ran.keep;
      for (const Block::Exit& x : ran.exits) {
        entry_[x.reg] = x.constant ? x.value : entry_[x.reg] + x.value;
        known |= uint16_t(x.constant) << x.reg;
      }
      known_ = known;
    }
  }
  if (s.bus.skipPending()) s.bus.applySkip(s.clock);
  const Block* b = front_[slot(addr)];
  if (!b || b->addr != addr || b->size != size || b->gen != gen_ || !b->inFlash) b = blockAt(addr, size);
  unsigned c = 0;  // simple: the cost, worked out once
  if (!b->timeable || (r4f_ && r4f_->inItBlock()) || !enter(*b) ||
      (simple_ ? simple_->now() + (c = cost(*b)) : now() + bound(*b)) >= s.clock.budget()) {
    // The code hook takes this block from its first instruction.
    leaving_ = true;
    s.inFlight = false;
    s.pendingResume = true;
    resumeAt(addr);
    uc_emu_stop(s.emu.get());
    return;
  }
  cur_ = b;
  cost_ = c;
  k_ = 0;
  evented_ = begun_ = false;
  nextAcc_ = endAcc_ = 0;
  stopFrom_ = 1;
  s.curPc = addr;
  // (r4f: its clock moves at an instruction's begin; the check comes after it, in catchUp())
  if (simple_ && simple_->now() >= s.clock.deadline()) {
    beginCurrent();
    s.atDeadline();
    if (s.stopping) stopFrom_ = 0;
  }
}

void BlockPath::hookBlock(uc_engine*, uint64_t address, uint32_t size, void* user) {
  static_cast<BlockPath*>(user)->onBlock(uint32_t(address), size);
}

void BlockPath::resumeAt(uint32_t addr) {
  // At a block's entry the engine's pc may still hold an earlier block's address; written in the
  // hook, 2.0 would run the block after all.
  resume_ = addr | ((s_.regs.cpsr() & arm::kPsrT) ? 1u : 0u);
}

BlockPath::Block* BlockPath::blockAt(uint32_t addr, uint32_t size) {
  Block*& slot = front_[this->slot(addr)];
  if (!slot || slot->addr != addr) {
    std::unique_ptr<Block>& b = blocks_[addr];
    if (!b) b = std::make_unique<Block>();
    slot = b.get();
  }
  Block& b = *slot;
  bool same = b.addr == addr && b.size == size && b.gen == gen_;
  if (same && !b.inFlash && addr - kRamBase < kRamSize)
    same = std::memcmp(b.bytes.data(), s_.board->ram.data() + (addr - kRamBase), size) == 0;
  if (!same) decode(b, addr, size);
  return &b;
}

void BlockPath::decode(Block& b, uint32_t addr, uint32_t size) {
  b = Block{};
  b.addr = addr;
  b.size = size;
  b.gen = gen_;
  const uint8_t* mem;
  if (addr - kFlashBase < kFlashSize && size <= kFlashSize - (addr - kFlashBase)) {
    mem = s_.board->flash.data() + (addr - kFlashBase);
    b.inFlash = true;
  } else if (addr - kRamBase < kRamSize && size <= kRamSize - (addr - kRamBase)) {
    mem = s_.board->ram.data() + (addr - kRamBase);
  } else {
    return;
  }
  b.bytes.assign(mem, mem + size);
  const bool thumb = s_.regs.cpsr() & arm::kPsrT;
  Sym sym[15];
  for (unsigned r = 0; r < 15; ++r) sym[r].reg = uint8_t(r);
  uint16_t need = 0;
  unsigned accesses = 0;
  auto use = [&](uint8_t r, Sym& out) {
    if (r >= 15 || !sym[r].known) return false;
    out = sym[r];
    if (!out.constant) need |= uint16_t(1u << out.reg);
    return true;
  };
  for (uint32_t pc = addr; pc < addr + size;) {
    if (b.n == kMaxInstrs) return;
    uint32_t sz = 4;
    if (thumb) {
      uint16_t h;
      std::memcpy(&h, mem + (pc - addr), 2);
      sz = (h >> 11) >= 0x1D ? 4 : 2;
    }
    if (pc + sz > addr + size) return;
    const Instr& d = *s_.entryFor(pc, sz);
    const AccessPlan p = *s_.plan;
    // Of the slow path's work only the alignment check can be done here, at the block's entry.
    if (d.flags & ~(instr::kCall | instr::kPrecheck)) return;
    const uint8_t align = (d.flags & instr::kPrecheck) ? precheck::alignmentOf(p, s_.sctlr) : 1;
    if ((d.flags & instr::kPrecheck) && (align <= 1 || p.kind == AccessPlan::None)) return;
    timing::r4f::Entry e;
    decoder_->decode(timing::Fetch{pc, d.raw, uint8_t(sz), thumb}, e);
    if (!timeableKind(e)) return;
    // The r4f model reads the registers at a divide's begin and the flags at a conditional
    // instruction's whose failure it cannot tell from where flow goes: not known inside a block.
    if (r4f_ && (e.kind == Kind::Div || (e.cond != timing::r4f::kCondAl && (e.condMatters || e.setsFlags)))) return;
    bool wroteBack = false;
    if (p.kind != AccessPlan::None) {
      if (p.kind != AccessPlan::Single && p.kind != AccessPlan::Pair && p.kind != AccessPlan::Multi) return;
      if (p.cond != 14 || p.base == AccessPlan::kBankedSp) return;
      Mem m{b.n, align, p, {}, {}};
      if (p.base < 15 && !use(p.base, m.base)) return;
      if (p.index != 0xFF && (!use(p.index, m.index) || (p.shift == 3 && p.amount == 0))) return;
      if (p.index == 0xFF) {  // the first address: a register at the entry plus off, or off
        m.direct = true;
        m.fixed = p.base == 15 || m.base.constant;
        m.off = p.base == 15 ? firstAddress(p, pc, View{15, 0, 0}) : m.base.value + (p.pre ? uint32_t(p.imm) : 0);
      }
      b.mems.push_back(m);
      const unsigned n = accessCount(p);
      const unsigned step = p.kind == AccessPlan::Pair ? 4 : p.size;
      if ((accesses += n) > kMaxAccesses) return;
      if (p.index != 0xFF) {
        b.indexed = true;
      } else {
        const int32_t off = p.pre ? p.imm : 0, len = int32_t(n * step);
        const uint32_t mask = align - 1u;
        if (p.base == 15 || m.base.constant) {
          // At an address the entry cannot move: what the entry would find, found now.
          const uint32_t at = p.base == 15 ? firstAddress(p, pc, View{15, 0, 0}) : m.base.value + uint32_t(off);
          if (at & mask) return;  // always faults
          if (at - kRamBase <= kRamSize - uint32_t(len)) {
            if (p.write && !b.inFlash && at < addr + size && at + uint32_t(len) > addr) b.indexed = true;
          } else if (!p.write && at - kFlashBase <= kFlashSize - uint32_t(len)) {
            b.flashReads = uint16_t(b.flashReads + n);
          } else {
            b.indexed = true;  // a peripheral, or a fault: accesses one by one
          }
        } else {
          // From the base register's value at the entry.
          Range r{m.base.reg, int32_t(m.base.value) + off, 0, uint16_t(n), p.write};
          r.hi = r.lo + len;
          auto near = [&](const Range& o) {
            return o.reg == r.reg && std::max(o.hi, r.hi) - std::min(o.lo, r.lo) <= kMaxSpan;
          };
          auto it = std::find_if(b.ranges.begin(), b.ranges.end(), near);
          if (it == b.ranges.end()) {
            b.ranges.push_back(r);
            it = b.ranges.end() - 1;
          } else {
            it->lo = std::min(it->lo, r.lo);
            it->hi = std::max(it->hi, r.hi);
            it->accesses = uint16_t(it->accesses + n);
            it->stores |= r.stores;
          }
          if (align > 1) {  // the first address, value + lo, a multiple of align
            const uint32_t want = uint32_t(-r.lo) & mask;
            if ((it->alignWant ^ want) & mask & it->alignMask) return;  // never all aligned
            it->alignMask |= mask;
            it->alignWant |= want;
          }
        }
      }
      // The base moved by a fixed amount: a store's or a multiple's write-back (a single load's
      // may load the base as well: unknown after it).
      if (p.base < 15 && sym[p.base].known && (!p.pre || e.writeback)) {
        wroteBack = true;
        Sym& r = sym[p.base];
        if (p.kind == AccessPlan::Multi && !(!p.write && (e.coreList >> p.base & 1)))
          r.value += multiAscends(d.raw, thumb, sz) ? p.count * p.size : -uint32_t(p.count * p.size);
        else if (p.kind != AccessPlan::Multi && p.write && p.index == 0xFF)
          r.value += uint32_t(p.imm);
        else
          r.known = false;
      }
    }
    const uint32_t writes = uint32_t(e.dstMask) & 0x7FFFu;
    // A register set to a constant or to another one plus a constant stays known.
    Sym set{false, false, 0, 0};
    if (e.kind == Kind::Alu) {
      const arm::SetReg sr = arm::decodeSetReg(d.raw, thumb, uint8_t(sz), pc);
      const Sym& from = sym[sr.rn];
      if (sr.op == arm::SetReg::None || writes != 1u << sr.rd) {
      } else if (sr.op == arm::SetReg::Constant) {
        set = Sym{true, true, sr.imm, 0};
      } else if (sr.op == arm::SetReg::Plus && from.known) {
        set = from;
        set.value += sr.imm;
      } else if (sr.op == arm::SetReg::Top && from.known && from.constant) {
        set = Sym{true, true, (from.value & 0xFFFFu) | (sr.imm << 16), 0};
      }
    }
    for (uint32_t w = writes; w; w &= w - 1) {
      const unsigned r = unsigned(std::countr_zero(w));
      if (wroteBack && r == p.base) continue;
      const bool literal = p.kind == AccessPlan::Single && p.base == 15 && !p.write && p.size == 4 &&
                           e.ndst == 1 && e.dst[0].reg == r && e.cond == timing::r4f::kCondAl;
      const uint32_t at = literal ? firstAddress(p, pc, View{15, 0, 0}) : 0;
      if (literal && at - kFlashBase < kFlashSize - 3) {
        sym[r] = Sym{true, true, 0};
        std::memcpy(&sym[r].value, s_.board->flash.data() + (at - kFlashBase), 4);
      } else {
        sym[r] = Sym{false, false, 0};
      }
    }
    if (set.known) sym[std::countr_zero(writes)] = set;
    if (e.kind == Kind::Serialising)
      for (Sym& r : sym) r.known = false;
    b.pcs.push_back(pc);
    b.raws.push_back(d.raw);
    b.thumb = thumb;
    ++b.n;
    pc += sz;
  }
  b.pcs.push_back(addr + size);
  b.accesses = uint16_t(accesses);
  if (r4f_ && b.n >= 2) {
    std::vector<timing::Fetch> body;
    for (unsigned i = 0; i + 1 < b.n; ++i)
      body.push_back(timing::Fetch{b.pcs[i], b.raws[i], uint8_t(b.pcs[i + 1] - b.pcs[i]), thumb});
    memo_->shape(b.body, body.data(), unsigned(body.size()));
    unsigned first = 0;
    for (const Mem& m : b.mems) {
      const AccessPlan& p = m.plan;
      const unsigned count = accessCount(p);
      if (m.at + 1u < b.n) b.body.groups.push_back({m.at, uint16_t(first), uint16_t(count)});
      first += count;
    }
    b.memo = true;
  }
  b.need = need;
  // Only registers that some block's addresses need are followed from block to block; when a
  // block needs one more, all are decoded again to follow it.
  if (need & ~wanted_) {
    wanted_ |= need;
    b.gen = ++gen_;
  }
  for (unsigned r = 0; r < 15; ++r) {
    const Sym& v = sym[r];
    const bool same = !v.constant && v.reg == r && !v.value;
    if (!v.known || (!same && !(wanted_ >> r & 1))) continue;
    if (!v.constant && v.reg == r) b.keep |= uint16_t(1u << r);
    if (!same) b.exits.push_back({uint8_t(r), v.reg, v.constant, v.value});
    b.copies |= !v.constant && v.reg != r;
  }
  b.timeable = true;
}

BlockPath::View BlockPath::view(const Mem& m) const {
  auto value = [&](const Sym& v) { return v.constant ? v.value : entry_[v.reg] + v.value; };
  const AccessPlan& p = m.plan;
  return View{p.base, p.base < 15 ? value(m.base) : 0, p.index != 0xFF ? value(m.index) : 0};
}

bool BlockPath::expand(const Block& b) {
  detailed_ = true;
  nacc_ = flashReads_ = 0;
  for (const Mem& m : b.mems) {
    const AccessPlan& p = m.plan;
    const uint32_t first =
        m.direct ? (m.fixed ? m.off : entry_[m.base.reg] + m.off) : firstAddress(p, b.pcs[m.at], view(m));
    if (first & (m.align - 1u)) return false;  // the alignment fault the R4 takes
    const unsigned n = accessCount(p);
    const uint8_t step = p.kind == AccessPlan::Pair ? 4 : p.size;
    const uint32_t end = first + n * step;  // all in RAM, none a store into the block: at once
    if (first - kRamBase < kRamSize && end - 1 - kRamBase < kRamSize && first < end && nacc_ + n <= kMaxAccesses &&
        (!p.write || b.inFlash || end <= b.addr || first >= b.addr + b.size)) {
      for (unsigned i = 0; i < n; ++i) acc_[nacc_++] = {m.at, false, {first + i * step, step, p.write}};
      continue;
    }
    for (unsigned i = 0; i < n; ++i) {
      if (nacc_ == kMaxAccesses) return false;
      const uint32_t a = first + i * step, last = a + step - 1;
      bool peripheral = false;
      if (a - kRamBase < kRamSize && last - kRamBase < kRamSize) {
        // A store into the block itself: the per-instruction path decodes what it stored.
        if (p.write && !b.inFlash && a < b.addr + b.size && last >= b.addr) return false;
      } else if (a - kFlashBase < kFlashSize && last - kFlashBase < kFlashSize) {
        if (p.write) return false;  // aborts
        ++flashReads_;
      } else if (a % step == 0 && s_.bus.maps(a) && s_.bus.maps(last)) {
        peripheral = true;
      } else {
        return false;  // nothing there: a fault
      }
      acc_[nacc_++] = {m.at, peripheral, {a, step, p.write}};
    }
  }
  return true;
}

void BlockPath::beginCurrent() {
  const uint32_t pc = cur_->pcs[k_];
  const uint8_t size = uint8_t(cur_->pcs[k_ + 1] - pc);
  s_.curPc = pc;
  s_.cur = Instr{cur_->raws[k_], size, uint8_t(cur_->thumb), 0};
  withModel([&](auto& m) { m.begin(timing::Fetch{pc, cur_->raws[k_], size, cur_->thumb}, s_.regs); });
  s_.inFlight = true;
  begun_ = true;
}

void BlockPath::endCurrent(uint32_t next) {
  while (endAcc_ < nacc_ && acc_[endAcc_].at < k_) ++endAcc_;
  timing::MemAccess a[kMaxAccesses];
  unsigned n = 0;
  for (unsigned i = endAcc_; i < nacc_ && acc_[i].at == k_; ++i) a[n++] = acc_[i].a;
  withModel([&](auto& m) { m.end(a, n, next); });
  ++s_.instret;
  ++timed_;
}

void BlockPath::catchUp(unsigned at) {
  Simulator::Impl& s = s_;
  evented_ = true;
  if (!detailed_) expand(*cur_);  // the entry found them all in RAM or read from flash: it cannot fail
  auto begin = [&] {  // as the code hook begins an instruction
    beginCurrent();
    if (now() >= s.clock.deadline()) {
      s.atDeadline();
      if (s.stopping) stopFrom_ = k_;
    }
  };
  if (!begun_ && !s.stopping) begin();
  while (k_ < at && !s.stopping) {
    endCurrent(cur_->pcs[k_ + 1]);
    ++k_;
    if (k_ == recordAt_) {
      memo_->record(const_cast<Block*>(cur_)->body);
      recordAt_ = 0;
    }
    if (k_ == checkAt_) {
      checkAt_ = 0;
      compareMemo();
      if (s.stopping) break;
    }
    if (s.bus.skipPending()) s.bus.applySkip(s.clock);
    begin();
  }
}

void BlockPath::finishBlock(uint32_t next) {
  catchUp(cur_->n - 1u);
  if (!s_.stopping) endCurrent(next);
  cur_ = nullptr;
}

void BlockPath::finishR4f(uint32_t next) {
  Simulator::Impl& s = s_;
  Block& b = *const_cast<Block*>(cur_);
  recordAt_ = 0;
  if (!evented_ && b.memo) {
    const timing::r4f::BodyMemo::Entry* e = hit_;  // looked up at the entry (bound())
    // Nothing the board does falls inside the body: its last cycle lies before the deadline.
    if (e && memo_->frontierAfter(*e) < int64_t(s.clock.deadline())) {
      if (s.opts.checkBlockTiming) {
        checkMemo(*e);
      } else {
        memo_->apply(b.body, *e);
        k_ = b.n - 1u;
        s.instret += k_;
        timed_ += k_;
      }
      memoized_ += b.n - 1u;
    } else if (!e) {
      recordAt_ = b.n - 1u;
    }
  }
  finishBlock(next);
}

void BlockPath::checkMemo(const timing::r4f::BodyMemo::Entry& e) {
  // The memo's state now, then the body instruction by instruction from the same entry (catchUp()
  // compares before the last instruction begins).
  memo_->save();
  memo_->apply(cur_->body, e);
  checkState_ = memo_->canonical(memo_->origin());
  checkOrigin_ = memo_->origin();
  memo_->restore();
  checkAt_ = cur_->n - 1u;
}

void BlockPath::compareMemo() {
  Simulator::Impl& s = s_;
  const std::vector<int64_t> run = memo_->canonical(checkOrigin_);
  if (run == checkState_) return;
  size_t i = 0;
  while (i < run.size() && i < checkState_.size() && run[i] == checkState_[i]) ++i;
  s.stop(StopReason::EmulatorError,
         fmt::format("the block at {}: its body from the memo leaves word {} of the r4f state at {}, run instruction "
                     "by instruction at {}",
                     s.symbols.symbolize(cur_->addr), i, i < checkState_.size() ? checkState_[i] : -1,
                     i < run.size() ? run[i] : -1),
         cur_->addr);
}

bool BlockPath::access(uint32_t addr, unsigned size, bool write) {
  Simulator::Impl& s = s_;
  if (!cur_) return !s.stopping;
  unsigned i = nextAcc_;
  while (i < nacc_ && !acc_[i].peripheral) ++i;
  if (i == nacc_ || acc_[i].a.addr != addr || acc_[i].a.size != size || acc_[i].a.write != write) {
    s.stop(StopReason::EmulatorError,
           fmt::format("the block at {} made a {}-byte {} 0x{:08x} that its decoding does not give",
                       s.symbols.symbolize(cur_->addr), size, write ? "write to" : "read of", addr),
           cur_->addr);
    stopFrom_ = 0;
    return false;
  }
  nextAcc_ = i + 1;
  const unsigned at = acc_[i].at;
  if (!s.stopping) catchUp(at);
  if (s.stopping) return at < stopFrom_;
  stopFrom_ = at + 1;  // a stop inside this access lets the instruction finish, no later one
  return true;
}

bool BlockPath::fault(int intno, uc_err err) {
  Simulator::Impl& s = s_;
  if (s.stopping) return false;
  if (!cur_) return true;
  leaving_ = true;
  // The exceptions the translator raises at an instruction leave the pc there (SVC: after it);
  // a fetch that failed comes after the block's last instruction.
  const bool fetch = intno == 3 || err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT;
  unsigned at = cur_->n - 1u;
  if (!fetch) {
    const uint32_t pc = s.regs.pc();
    bool found = false;
    for (unsigned i = 0; i < cur_->n && !found; ++i)
      if ((intno == 2 ? cur_->pcs[i + 1] : cur_->pcs[i]) == pc) {
        at = i;
        found = true;
      }
    if (!found || (intno < 0 && err != UC_ERR_INSN_INVALID)) {
      s.stop(StopReason::EmulatorError,
             fmt::format("the block at {} stopped at 0x{:08x} ({}) where its decoding does not stop",
                         s.symbols.symbolize(cur_->addr), pc, intno < 0 ? uc_strerror(err) : fmt::format("exception {}", intno)),
             cur_->addr);
      return false;
    }
  }
  catchUp(at);
  cur_ = nullptr;
  return !s.stopping;
}

}  // namespace rm46::sim
