#pragma once
// The instruction trace (--trace): one line per executed instruction with its cycle of issue,
// place, bits, disassembly and timing decision; one line per exception taken.
#include <capstone/capstone.h>

#include <cstdint>
#include <cstdio>

#include "cpu/exceptions.hpp"
#include "cpu/instr.hpp"
#include "loader/symbol_table.hpp"
#include "timing/model.hpp"

namespace rm46::sim {

class TraceWriter {
 public:
  TraceWriter(std::FILE* out, const SymbolTable& symbols);
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  void instruction(uint32_t pc, const Instr& d, const timing::InstrTiming& t);
  void exception(uint64_t cycle, ExceptionKind k, uint32_t faultPc, uint32_t vector);

 private:
  std::FILE* out_;
  const SymbolTable& symbols_;
  csh arm_ = 0, thumb_ = 0;  // 0: the disassembler could not be opened ("?")
};

}  // namespace rm46::sim
