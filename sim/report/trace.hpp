#pragma once
// The instruction trace (--trace): a header line naming the columns, then one line per executed
// instruction with its cycle of issue, place, bits, disassembly and timing decision, and one line
// per exception taken. It can be aimed at the instructions of one bracket or of the calls of one
// function; each part it then holds starts with a line beginning "#" that says which.
#include <capstone/capstone.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cpu/exceptions.hpp"
#include "cpu/instr.hpp"
#include "loader/symbol_table.hpp"
#include "timing/model.hpp"

namespace rm46::sim {

struct TraceAim {
  unsigned bracket = 0;       // from 1: only bracket N's instructions, first reading to before the second
  const Symbol* function = nullptr;  // only the instructions of its calls, entry to return
};

class TraceWriter {
 public:
  TraceWriter(std::FILE* out, const SymbolTable& symbols, TraceAim aim = {});
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  void instruction(uint32_t pc, const Instr& d, const timing::InstrTiming& t);
  void exception(uint64_t cycle, ExceptionKind k, uint32_t faultPc, uint32_t vector);

  // After every cycle-counter read: `completed` brackets so far, and whether one is open now.
  void counterRead(size_t completed, bool open);
  // Aimed at a function: whether the instruction at `next` may start or end one of its calls ...
  bool watches(uint32_t next) const { return aim_.function && next == (on_ ? ret_ : aim_.function->addr); }
  // ... and, if so, that instruction reached with these LR and SP (before it executes).
  void reach(uint32_t next, uint32_t lr, uint32_t sp);

 private:
  std::FILE* out_;
  const SymbolTable& symbols_;
  TraceAim aim_;
  bool on_;
  uint32_t ret_ = 0, sp_ = 0;  // of the call being traced
  csh arm_ = 0, thumb_ = 0;  // 0: the disassembler could not be opened ("?")
};

}  // namespace rm46::sim
