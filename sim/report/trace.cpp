#include "report/trace.hpp"

#include <string>

#include <fmt/format.h>

namespace rm46::sim {

TraceWriter::TraceWriter(std::FILE* out, const SymbolTable& symbols) : out_(out), symbols_(symbols) {
  if (cs_open(CS_ARCH_ARM, CS_MODE_ARM, &arm_) != CS_ERR_OK) arm_ = 0;
  if (cs_open(CS_ARCH_ARM, CS_MODE_THUMB, &thumb_) != CS_ERR_OK) thumb_ = 0;
}

TraceWriter::~TraceWriter() {
  if (arm_) cs_close(&arm_);
  if (thumb_) cs_close(&thumb_);
}

void TraceWriter::instruction(uint32_t pc, const Instr& d, const timing::InstrTiming& t) {
  uint8_t bytes[4];
  instr::bytesOf(d, bytes);
  std::string text = "?";
  if (csh h = d.thumb ? thumb_ : arm_) {
    cs_insn* insn = nullptr;
    if (cs_disasm(h, bytes, d.size, pc, 1, &insn) == 1) {
      text = fmt::format("{} {}", insn->mnemonic, insn->op_str);
      cs_free(insn, 1);
    }
  }
  std::string raw = d.size == 2 ? fmt::format("{:04x}    ", d.raw)
                    : d.thumb   ? fmt::format("{:04x}{:04x}", d.raw >> 16, d.raw & 0xFFFF)
                                : fmt::format("{:08x}", d.raw);
  std::string stall;
  if (t.stall) {
    stall = fmt::format(" stall {} {}", t.stall, timing::stallCauseName(t.cause));
    if (t.reg != timing::kNoReg) stall += fmt::format(" {}", timing::regName(t.reg));
  }
  // cycle of issue, where, bits, disassembly; cycles added, stalls and their cause
  fmt::print(out_, "{:>12} {:<40} {} {:<32} ; +{}{}{}\n", t.issue, symbols_.symbolize(pc), raw, text, t.cycles, stall,
             t.dual ? " dual" : "");
}

void TraceWriter::exception(uint64_t cycle, ExceptionKind k, uint32_t faultPc, uint32_t vector) {
  fmt::print(out_, "{:>12} ---- {} at {}, to vector 0x{:02x}\n", cycle, exceptionName(k), symbols_.symbolize(faultPc), vector);
}

}  // namespace rm46::sim
