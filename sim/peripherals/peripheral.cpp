/*
 * Applies each frame's register table to bus reads and writes. The constructor checks the table
 * and builds two lookups: word offset to entry, and entry to the entry holding its bits, so a
 * set/clear pair shares one value. An access finds its entry, lets the module catch up through
 * beforeAccess, then works on the shared value, with the module's hooks run only for entries
 * flagged for them. Table mistakes throw std::logic_error; guest mistakes only warn.
 */
#include "peripherals/peripheral.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace rm46::sim {

Peripheral::Peripheral(BoardContext& ctx, std::string_view name, uint32_t base, uint32_t size,
                       std::span<const RegDef> regs)
    : ctx_(ctx), name_(name), base_(base), size_(size), regs_(regs), values_(regs.size()),
      stateOf_(regs.size()), warned_(regs.size()) {
  for (size_t i = 0; i < regs_.size(); ++i) {
    const RegDef& r = regs_[i];
    if (r.off & 3) throw std::logic_error(fmt::format("{} {}: offset 0x{:x} is not word-aligned", name_, r.name, r.off));
    uint32_t w = r.off >> 2;
    // Gaps between declared offsets are filled with -1, which index() passes on as "no register".
    if (w >= byWord_.size()) byWord_.resize(w + 1, -1);
    if (byWord_[w] >= 0) throw std::logic_error(fmt::format("{} {}: offset 0x{:x} declared twice", name_, r.name, r.off));
    byWord_[w] = int16_t(i);
  }
  for (size_t i = 0; i < regs_.size(); ++i) {
    const RegDef& r = regs_[i];
    int s = r.state == RegDef::kSelf ? int(i) : index(r.state);
    // The holder must hold its own bits, so one lookup through stateOf_ is enough; an undeclared
    // offset gives -1 and fails here too.
    if (s < 0 || regs_[size_t(s)].state != RegDef::kSelf)
      throw std::logic_error(fmt::format("{} {}: state register 0x{:x} is not a register of its own", name_, r.name,
                                         r.state));
    stateOf_[i] = int16_t(s);
  }
  Peripheral::reset();
}

void Peripheral::reset() {
  for (size_t i = 0; i < regs_.size(); ++i) values_[i] = regs_[i].reset;
}

const RegDef* Peripheral::regAt(uint32_t off) const {
  int i = index(off);
  return i < 0 ? nullptr : &regs_[size_t(i)];
}

const char* Peripheral::regName(uint32_t off) const {
  const RegDef* r = regAt(off);
  return r ? r->name : nullptr;
}

void Peripheral::notInTable(uint32_t off) const {
  throw std::logic_error(fmt::format("{}: register offset 0x{:x} is not in the table", name_, off));
}

void Peripheral::warnAt(const std::string& what) const {
  ctx_.warn(fmt::format("{} at {}: {}", name_, ctx_.symbolize(ctx_.pc()), what));
}

void Peripheral::warnOnce(unsigned kind, const std::string& what) {
  if (warnedKinds_ & (1u << kind)) return;
  warnedKinds_ |= 1u << kind;
  warnAt(what);
}

void Peripheral::guestError(size_t i, const std::string& what) {
  // Keyed by register, not by message: after one report, a different mistake on the same register
  // stays silent, also after reset().
  if (warned_[i]) return;
  warned_[i] = true;
  const RegDef& r = regs_[i];
  ctx_.warn(fmt::format("guest error: {} {} (0x{:08x}) at {}: {}", name_, r.name, base_ + r.off,
                        ctx_.symbolize(ctx_.pc()), what));
}

bool Peripheral::read(uint32_t off, uint32_t& value) {
  int i = index(off);
  if (i < 0) return false;
  beforeAccess();
  const RegDef& r = regs_[size_t(i)];
  uint32_t stored = r.access == Access::WriteOnly ? 0 : values_[size_t(stateOf_[size_t(i)])];
  value = (r.hooks & RegDef::kOnRead) ? onRead(r, stored) : stored;
  return true;
}

bool Peripheral::write(uint32_t off, uint32_t value, unsigned lanes) {
  int i = index(off);
  if (i < 0) return false;
  // Must run before the old bits are copied into w, or the write would work on state from before
  // the catch-up.
  beforeAccess();
  const RegDef& r = regs_[size_t(i)];
  if (!acceptsWrite(r)) return true;
  uint32_t mask = laneMask(lanes);
  uint32_t& held = values_[size_t(stateOf_[size_t(i)])];
  RegWrite w{value & mask, mask, held, held};
  uint32_t bits = w.data & r.writable;
  // Reserved bits: writing back what they read is how read-modify-write works, and ones written
  // to a clear register change nothing (all ones is the usual "clear everything"). Anything else
  // is the guest's mistake.
  uint32_t reserved = 0;
  switch (r.access) {
    case Access::ReadOnly:
      guestError(size_t(i), fmt::format("write of 0x{:08x} to a read-only register; ignored", w.data));
      return true;
    case Access::ReadWrite:
      // With writable 0xF and 0 held, writing 0x1A reports 0x10 as reserved and stores 0xA.
      reserved = (w.data ^ w.old) & mask & ~r.writable;
      w.next = (w.old & ~(mask & r.writable)) | bits;
      break;
    case Access::WriteOnly:
      reserved = w.data & ~r.writable;
      w.next = (w.old & ~(mask & r.writable)) | bits;
      break;
    case Access::Set:
      reserved = w.data & ~r.writable & ~w.old;
      w.next = w.old | bits;
      break;
    case Access::W1C:
    case Access::Clear:
      // For Clear, w.old is the paired register's value: 0x7 held there and 0x5 written leaves
      // 0x2.
      w.next = w.old & ~bits;
      break;
  }
  if (reserved)
    guestError(size_t(i), fmt::format("write of 0x{:08x} sets reserved bits 0x{:08x}; they are not changed", w.data,
                                      reserved));
  // The hook runs before the store, so w.next lands on top of whatever the hook did to this
  // register, such as a module reset.
  if ((r.hooks & RegDef::kOnWrite) && !onWrite(r, w)) return true;
  held = w.next;
  return true;
}

}  // namespace rm46::sim
