#pragma once
// The code of an ARM ELF image, disassembled function by function with Capstone: ARM, Thumb and
// data ranges follow the mapping symbols ($a, $t, $d), so literal pools and jump tables are not
// read as instructions. What each instruction does to the flow of control is classified, which
// is all a call-graph walk needs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "elf_file.hpp"

namespace rm46::image {

enum class Flow : uint8_t {
  Next,      // falls through
  Branch,    // direct branch (B, B<cond>, CBZ/CBNZ): target
  Call,      // direct call (BL, BLX #imm): target
  Return,    // BX lr, POP/LDM {.., pc} from sp, LDR pc from sp, MOV pc, lr, SUBS pc, lr
  Indirect,  // any other write to pc (register branch, table branch, load from elsewhere)
};

struct Insn {
  uint32_t addr = 0;
  uint8_t size = 0;
  bool thumb = false;
  unsigned id = 0;  // Capstone instruction id
  std::string text;
  Flow flow = Flow::Next;
  std::optional<uint32_t> target;    // Branch, Call: destination, Thumb bit clear
  std::optional<uint32_t> literal;   // address a PC-relative load reads
  bool literalToCoreReg = false;     // ... into a core register (a word that may be an address)
  std::optional<uint32_t> pcOffset;  // ADR / ADD rd, pc, #imm: the address formed
  int writesReg = -1;                // MOVW/MOVT: destination register number
  std::optional<uint32_t> imm16;     // MOVW/MOVT: the immediate
  bool movt = false;
  std::string str() const;           // "0x08001514: bl 0x8001500"
};

struct Function {
  std::vector<std::string> names;  // every FUNC symbol at this address
  uint32_t start = 0, end = 0;
  bool thumb = false;
  std::vector<Insn> insns;
  const std::string& name() const { return names.front(); }
  bool contains(uint32_t a) const { return a - start < end - start; }
};

class CodeImage {
 public:
  // Disassembles every function symbol of every executable section. Throws std::runtime_error
  // naming the function and address of an instruction Capstone cannot decode.
  explicit CodeImage(const ElfFile& elf);

  const std::vector<Function>& functions() const { return functions_; }
  const Function* startingAt(uint32_t addr) const;
  const Function* containing(uint32_t addr) const;
  const Function& require(std::string_view name) const;  // throws naming the function

  // For a linker-made long-branch stub (a load of pc from the literal that follows it), the
  // address it jumps to, Thumb bit clear.
  std::optional<uint32_t> stubTarget(const Function& f) const;
  // Values f puts in a core register as constants: literal-pool words and MOVW/MOVT pairs.
  std::vector<std::pair<const Insn*, uint32_t>> constants(const Function& f) const;

 private:
  const ElfFile& elf_;
  std::vector<Function> functions_;  // by start address
};

}  // namespace rm46::image
