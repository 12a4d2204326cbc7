/*
 * Disassembles the functions of an ARM ELF image with Capstone and answers questions about their
 * instructions. The CodeImage constructor does all the decoding: it gathers function and mapping
 * symbols, splits each function into ARM, Thumb and data runs, and passes each decoded instruction
 * to classify(), which records its control flow and any address or constant it forms. The lookups
 * then only search the resulting list, which is in order of start address. stubTarget() and
 * constants() also read literal words back from the ELF file.
 */
#include "arm_code.hpp"

#include <capstone/capstone.h>
#include <gelf.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace rm46::image {

std::string Insn::str() const { return hex(addr) + ": " + text; }

namespace {

// An ELF mapping symbol: from its address up to the next one in the same section the contents are
// ARM code, Thumb code or data.
struct Mapping {
  uint32_t addr;
  char kind;  // 'a', 't', 'd'
};

// Accepts the bare form "$t" and the suffixed "$t.12", but not "$tx". The result 0 means an
// ordinary symbol, so the caller can test it as a condition.
char mappingKind(const std::string& name) {
  if (name.size() < 2 || name[0] != '$' || (name.size() > 2 && name[2] != '.')) return 0;
  return (name[1] == 'a' || name[1] == 't' || name[1] == 'd') ? name[1] : 0;
}

class Capstone {
 public:
  explicit Capstone(cs_mode mode) {
    if (cs_open(CS_ARCH_ARM, mode, &h_) != CS_ERR_OK) throw std::runtime_error("capstone: cs_open failed");
    // classify() reads the operands through ci.detail, which Capstone fills only with this option
    // on.
    cs_option(h_, CS_OPT_DETAIL, CS_OPT_ON);
  }
  ~Capstone() { cs_close(&h_); }
  // Each object owns its handle; a copy would close the same one twice.
  Capstone(const Capstone&) = delete;
  Capstone& operator=(const Capstone&) = delete;
  csh handle() const { return h_; }

 private:
  csh h_ = 0;
};

bool hasPc(const cs_arm& a) {
  for (int i = 0; i < a.op_count; ++i)
    if (a.operands[i].type == ARM_OP_REG && a.operands[i].reg == ARM_REG_PC) return true;
  return false;
}

bool firstIs(const cs_arm& a, arm_reg r) {
  return a.op_count > 0 && a.operands[0].type == ARM_OP_REG && a.operands[0].reg == r;
}

Insn classify(const cs_insn& ci, bool thumb) {
  Insn in;
  in.addr = static_cast<uint32_t>(ci.address);
  in.size = static_cast<uint8_t>(ci.size);
  in.thumb = thumb;
  in.id = ci.id;
  in.text = std::string(ci.mnemonic) + " " + ci.op_str;
  const cs_arm& a = ci.detail->arm;
  // The processor reads pc ahead of the instruction: by 8 in ARM state, and by 4 rounded down to a
  // word in Thumb. An ARM instruction at 0x100 uses 0x108, a Thumb one at 0x102 uses 0x106 & ~3 =
  // 0x104.
  const uint32_t pc = thumb ? ((in.addr + 4) & ~3u) : in.addr + 8;  // PC as an address base

  switch (ci.id) {
    case ARM_INS_B:
    case ARM_INS_CBZ:
    case ARM_INS_CBNZ:
    case ARM_INS_BL:
    case ARM_INS_BLX:
      // The destination is the last operand, as CBZ and CBNZ have the tested register in front.
      // With no immediate the branch goes through a register and its target stays unset, even for
      // BLX, which then counts as Indirect and not as Call.
      if (a.op_count > 0 && a.operands[a.op_count - 1].type == ARM_OP_IMM) {
        in.flow = (ci.id == ARM_INS_BL || ci.id == ARM_INS_BLX) ? Flow::Call : Flow::Branch;
        in.target = static_cast<uint32_t>(a.operands[a.op_count - 1].imm) & ~1u;
      } else if (ci.id == ARM_INS_BLX || ci.id == ARM_INS_B) {
        in.flow = Flow::Indirect;
      }
      return in;
    case ARM_INS_BX:
      in.flow = firstIs(a, ARM_REG_LR) ? Flow::Return : Flow::Indirect;
      return in;
    case ARM_INS_POP:
      if (hasPc(a)) in.flow = Flow::Return;
      return in;
    case ARM_INS_LDM:
    case ARM_INS_LDMDA:
    case ARM_INS_LDMDB:
    case ARM_INS_LDMIB:
      // Loading pc from the stack takes back a saved return address; from any other base it is a
      // jump through a table or a saved context.
      if (hasPc(a)) in.flow = firstIs(a, ARM_REG_SP) ? Flow::Return : Flow::Indirect;
      return in;
    case ARM_INS_TBB:
    case ARM_INS_TBH:
      in.flow = Flow::Indirect;
      return in;
    case ARM_INS_MOVW:
    case ARM_INS_MOVT:
      if (a.op_count == 2 && a.operands[0].type == ARM_OP_REG && a.operands[1].type == ARM_OP_IMM) {
        in.writesReg = a.operands[0].reg;
        in.imm16 = static_cast<uint32_t>(a.operands[1].imm) & 0xFFFFu;
        in.movt = ci.id == ARM_INS_MOVT;
      }
      return in;
    default:
      break;
  }

  // PC-relative loads: literal pool reads.
  for (int i = 0; i < a.op_count; ++i) {
    const cs_arm_op& op = a.operands[i];
    if (op.type == ARM_OP_MEM && op.mem.base == ARM_REG_PC && op.mem.index == ARM_REG_INVALID) {
      // Negates only a positive displacement that is marked as subtracted; one that is already
      // negative stays as it is and is not flipped back.
      const int disp = (op.subtracted && op.mem.disp > 0) ? -op.mem.disp : op.mem.disp;
      in.literal = pc + static_cast<uint32_t>(disp);
      // True only for a word load into a register other than pc. constants() depends on it, since
      // it reads 32 bits at the literal; byte, halfword and floating-point loads keep the address
      // but not this mark.
      in.literalToCoreReg = ci.id == ARM_INS_LDR && !firstIs(a, ARM_REG_PC);
    }
  }
  // ADR, or ADD/SUB rd, pc, #imm.
  if (ci.id == ARM_INS_ADR && a.op_count == 2 && a.operands[1].type == ARM_OP_IMM) {
    in.pcOffset = static_cast<uint32_t>(a.operands[1].imm);
  } else if ((ci.id == ARM_INS_ADD || ci.id == ARM_INS_SUB) && a.op_count == 3 &&
             a.operands[1].type == ARM_OP_REG && a.operands[1].reg == ARM_REG_PC &&
             a.operands[2].type == ARM_OP_IMM) {
    uint32_t imm = static_cast<uint32_t>(a.operands[2].imm);
    in.pcOffset = ci.id == ARM_INS_ADD ? pc + imm : pc - imm;
  }

  // Any other write to pc.
  if (firstIs(a, ARM_REG_PC) && ci.id != ARM_INS_CMP && ci.id != ARM_INS_CMN &&
      ci.id != ARM_INS_TST && ci.id != ARM_INS_TEQ && ci.id != ARM_INS_STR) {
    const bool fromSp = a.op_count > 1 && a.operands[1].type == ARM_OP_MEM &&
                        a.operands[1].mem.base == ARM_REG_SP;
    const bool fromLr = a.op_count > 1 && a.operands[1].type == ARM_OP_REG &&
                        a.operands[1].reg == ARM_REG_LR;
    // The usual ways to return by writing pc: popping it with LDR from sp, MOV from lr, and SUB
    // from lr as exception handlers do. Other writes count as Indirect. Compares, which write no
    // register, and STR, where pc is the value stored, were left out by the condition above.
    if ((ci.id == ARM_INS_LDR && fromSp) || (ci.id == ARM_INS_MOV && fromLr) ||
        (ci.id == ARM_INS_SUB && fromLr)) {
      in.flow = Flow::Return;
    } else {
      in.flow = Flow::Indirect;
    }
  }
  return in;
}

}  // namespace

// Works in two passes. All symbols are gathered first, because a function without a size needs the
// start of its successor and decoding needs the sorted mapping symbols. Throws when a code run
// does not decode to its end.
CodeImage::CodeImage(const ElfFile& elf) : elf_(elf) {
  // Mapping symbols per section index, and function starts.
  std::map<uint16_t, std::vector<Mapping>> maps;
  std::map<uint32_t, Function> byStart;
  for (const Symbol& s : elf.symbols()) {
    if (char k = mappingKind(s.name)) {
      maps[s.shndx].push_back({s.value, k});
      continue;
    }
    if (!s.function() || s.shndx == SHN_UNDEF || s.shndx >= SHN_LORESERVE) continue;
    // Symbols at one address share an entry: the largest end wins, and global names go in front of
    // local ones. Using a map also yields the functions in address order, which startingAt()
    // relies on.
    Function& f = byStart[s.addr()];
    f.start = s.addr();
    f.thumb = s.thumb();
    f.end = std::max(f.end, s.addr() + s.size);
    if (s.bind == STB_LOCAL)
      f.names.push_back(s.name);
    else
      f.names.insert(f.names.begin(), s.name);
  }
  // The sort is stable so that mapping symbols at the same address keep their symbol table order;
  // the last of them decides.
  for (auto& [idx, v] : maps)
    std::stable_sort(v.begin(), v.end(), [](const Mapping& x, const Mapping& y) { return x.addr < y.addr; });

  Capstone arm(CS_MODE_ARM), thumb(CS_MODE_THUMB);
  for (auto it = byStart.begin(); it != byStart.end(); ++it) {
    Function& f = it->second;
    const Section* sec = elf.sectionAt(f.start);
    if (!sec || (sec->flags & SHF_EXECINSTR) == 0) continue;
    if (f.end <= f.start) {  // no size: up to the next function or the section end
      auto next = std::next(it);
      f.end = (next != byStart.end() && sec->contains(next->first)) ? next->first : sec->end();
    }
    // ELF section indices count the null section 0, which sections() leaves out.
    const uint16_t shndx = static_cast<uint16_t>(sec - elf.sections().data() + 1);
    const std::vector<Mapping>& m = maps[shndx];
    // The symbol's own Thumb flag is only the fallback. The last mapping symbol at or before the
    // start overrides it.
    char kind = f.thumb ? 't' : 'a';
    for (const Mapping& mp : m)
      if (mp.addr <= f.start) kind = mp.kind;
    uint32_t pos = f.start;
    auto mi = std::upper_bound(m.begin(), m.end(), f.start, [](uint32_t a, const Mapping& x) { return a < x.addr; });
    // Each pass handles one run of a single kind. For a function from 0x100 to 0x120 with "$d" at
    // 0x118, the first pass decodes up to 0x118 and the second skips the literal pool behind it.
    while (pos < f.end) {
      uint32_t stop = f.end;
      if (mi != m.end() && mi->addr < f.end) stop = mi->addr;
      if (kind != 'd' && stop > pos) {
        auto bytes = elf.bytes(pos, stop - pos);
        csh h = kind == 't' ? thumb.handle() : arm.handle();
        cs_insn* ci = nullptr;
        // A count of 0 asks for as many instructions as there are, but Capstone stops early at
        // bytes it cannot decode. Comparing the decoded size with the run's length below detects
        // that, and the sum gives the address of the failure.
        size_t n = cs_disasm(h, bytes.data(), bytes.size(), pos, 0, &ci);
        uint32_t decoded = 0;
        for (size_t i = 0; i < n; ++i) {
          f.insns.push_back(classify(ci[i], kind == 't'));
          decoded += ci[i].size;
        }
        cs_free(ci, n);
        if (decoded != stop - pos)
          throw std::runtime_error(elf.path() + ": cannot decode the instruction at " + hex(pos + decoded) +
                                   " in " + f.name());
      }
      pos = stop;
      // Takes one mapping symbol per pass. If another lies at the same address, the next pass is
      // empty and just switches the kind again.
      if (mi != m.end() && mi->addr <= pos) {
        kind = mi->kind;
        ++mi;
      }
    }
    functions_.push_back(std::move(f));
  }
}

const Function* CodeImage::startingAt(uint32_t addr) const {
  auto it = std::lower_bound(functions_.begin(), functions_.end(), addr,
                             [](const Function& f, uint32_t a) { return f.start < a; });
  return (it != functions_.end() && it->start == addr) ? &*it : nullptr;
}

// A plain scan, not a binary search. If ranges overlap, the function with the lowest start is
// returned.
const Function* CodeImage::containing(uint32_t addr) const {
  for (const Function& f : functions_)
    if (f.contains(addr)) return &f;
  return nullptr;
}

const Function& CodeImage::require(std::string_view name) const {
  for (const Function& f : functions_)
    for (const std::string& n : f.names)
      if (n == name) return f;
  throw std::runtime_error(elf_.path() + ": no function " + std::string(name));
}

// Recognises a function whose first instruction is an LDR of pc from a literal: the word stored
// there is the destination. Its lowest bit selects Thumb state and is no part of the address, so
// 0x8001 gives 0x8000.
std::optional<uint32_t> CodeImage::stubTarget(const Function& f) const {
  if (f.insns.empty()) return std::nullopt;
  const Insn& first = f.insns.front();
  if (first.flow != Flow::Indirect || !first.literal || first.id != ARM_INS_LDR) return std::nullopt;
  return elf_.read32(*first.literal) & ~1u;
}

// The pointers refer to entries of f.insns and hold only as long as that function does.
std::vector<std::pair<const Insn*, uint32_t>> CodeImage::constants(const Function& f) const {
  std::vector<std::pair<const Insn*, uint32_t>> out;
  std::map<int, uint32_t> movwLow;  // register -> low half from the last MOVW
  for (const Insn& in : f.insns) {
    if (in.literal && in.literalToCoreReg) out.emplace_back(&in, elf_.read32(*in.literal));
    if (in.pcOffset) out.emplace_back(&in, *in.pcOffset);
    if (in.imm16 && !in.movt) movwLow[in.writesReg] = *in.imm16;
    // The two halves are joined at the MOVT: 0x5678 followed by 0x1234 for the same register gives
    // 0x12345678. Pairs are matched in address order, without following branches, and a MOVT with
    // no earlier MOVW for its register yields nothing.
    if (in.imm16 && in.movt) {
      auto it = movwLow.find(in.writesReg);
      if (it != movwLow.end()) out.emplace_back(&in, (*in.imm16 << 16) | it->second);
    }
  }
  return out;
}

}  // namespace rm46::image
