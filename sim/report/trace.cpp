/*
 * Writes a text trace with one line per instruction or exception, disassembled by Capstone and
 * annotated with the timing model's cycles and stalls. A single switch, on_, gates the output:
 * without an aim it is on from the start, otherwise counterRead() or reach() turns it on and off
 * around the chosen bracket or function.
 */
#include "report/trace.hpp"

#include <string>

#include <fmt/format.h>

namespace rm46::sim {

TraceWriter::TraceWriter(std::FILE* out, const SymbolTable& symbols, TraceAim aim)
    : out_(out), symbols_(symbols), aim_(aim), on_(!aim.bracket && !aim.function) {
  // A handle that fails to open is set to 0; the trace goes on and shows "?" for that instruction
  // set.
  if (cs_open(CS_ARCH_ARM, CS_MODE_ARM, &arm_) != CS_ERR_OK) arm_ = 0;
  if (cs_open(CS_ARCH_ARM, CS_MODE_THUMB, &thumb_) != CS_ERR_OK) thumb_ = 0;
  fmt::print(out_, "#{:>11} {:<40} {:<8} {:<32} ; {}\n", "issue cycle", "address <symbol+offset>", "bits", "instruction",
             "+cycles added [stall N CAUSE [REGISTER waited for]] [dual: issued with the one before]");
}

TraceWriter::~TraceWriter() {
  if (arm_) cs_close(&arm_);
  if (thumb_) cs_close(&thumb_);
}

void TraceWriter::instruction(uint32_t pc, const Instr& d, const timing::InstrTiming& t) {
  if (!on_) return;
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
  // The bits are padded to eight columns, so a 2-byte 0x4770 prints as "4770" and four spaces.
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
  if (!on_) return;
  fmt::print(out_, "{:>12} ---- {} at {}, to vector 0x{:02x}\n", cycle, exceptionName(k), symbols_.symbolize(faultPc), vector);
}

void TraceWriter::counterRead(size_t completed, bool open) {
  if (!aim_.bracket) return;
  // Brackets are numbered from 1: for an aim of 3, tracing starts when two are complete and a
  // third opens, and stops when three are complete.
  if (open && completed + 1 == aim_.bracket) {
    on_ = true;
    fmt::print(out_, "# bracket {}: from its first reading up to its second\n", aim_.bracket);
  } else if (!open && completed == aim_.bracket) {
    on_ = false;
  }
}

void TraceWriter::reach(uint32_t next, uint32_t lr, uint32_t sp) {
  if (!on_) {
    on_ = true;
    ret_ = lr & ~1u;
    sp_ = sp;
    fmt::print(out_, "# {} called, returning to {}\n", aim_.function->name, symbols_.symbolize(ret_));
  } else if (next == ret_ && sp >= sp_) {  // a recursive call's return comes back on a lower SP
    on_ = false;
  }
}

}  // namespace rm46::sim
