#pragma once
// Shared by the decoders of each instruction class (one file a chapter of the architecture manual:
// data processing and multiplies, loads and stores, branches, the FPU, coprocessors and system) and
// by the table in decode.cpp that maps Capstone instruction ids to them. Internal to the decoder.
#include <capstone/capstone.h>

#include "timing/r4f/decode.hpp"

namespace rm46::timing::r4f::decoding {

inline constexpr uint64_t kFlagsBit = 1ull << 48;

inline int coreIndex(unsigned r) {
  if (r >= ARM_REG_R0 && r <= ARM_REG_R12) return static_cast<int>(r - ARM_REG_R0);
  if (r == ARM_REG_SP) return 13;
  if (r == ARM_REG_LR) return 14;
  if (r == ARM_REG_PC) return 15;
  return -1;
}
inline bool isS(unsigned r) { return r >= ARM_REG_S0 && r <= ARM_REG_S31; }
inline bool isD(unsigned r) { return r >= ARM_REG_D0 && r <= ARM_REG_D31; }
inline bool isFp(unsigned r) { return isS(r) || isD(r); }

// Fills an Entry from operands; keeps the masks in step with the lists.
struct Builder {
  Entry& e;
  const Params& p;  // the model's figures, baked into the entry
  bool bad = false;  // names a register this core does not have (D16..D31)

  void src(unsigned reg, Use u) {
    if (reg == 15) {  // the PC never interlocks
      e.readsPc = true;
      return;
    }
    e.srcMask |= 1ull << reg;
    if (e.nsrc < kMaxSrc) e.src[e.nsrc++] = {static_cast<uint8_t>(reg), u};
  }
  void dst(unsigned reg, unsigned lat, unsigned latVmov = 0, unsigned latAcc = 0) {
    if (reg == 15) {
      e.writesPc = true;
      return;
    }
    e.dstMask |= 1ull << reg;
    if (e.ndst < kMaxDst)
      e.dst[e.ndst++] = {static_cast<uint8_t>(reg), static_cast<uint8_t>(lat),
                         static_cast<uint8_t>(latVmov), static_cast<uint8_t>(latAcc)};
  }
  // Model registers named by a Capstone register operand: one core or S register, or the two
  // halves of a D register (one half when a scalar index is given).
  template <typename Fn>
  void each(const cs_arm_op& o, Fn fn) {
    unsigned r = o.reg;
    if (int c = coreIndex(r); c >= 0) return fn(static_cast<unsigned>(c));
    if (isS(r)) return fn(kS0 + (r - ARM_REG_S0));
    if (isD(r)) {
      unsigned d = r - ARM_REG_D0;
      if (d >= 16) {
        bad = true;
        return;
      }
      if (o.vector_index >= 0) return fn(kS0 + 2 * d + (o.vector_index & 1));
      fn(kS0 + 2 * d);
      fn(kS0 + 2 * d + 1);
    }
  }
  void srcOp(const cs_arm_op& o, Use u) {
    each(o, [&](unsigned r) { src(r, u); });
  }
  void fpDst(const cs_arm_op& o, FpClass c) {
    const FpTiming& t = p.fp(c);
    each(o, [&](unsigned r) { dst(r, t.toEarly, t.toVmov, t.toAcc); });
  }
  void coreDst(const cs_arm_op& o, unsigned lat) {
    each(o, [&](unsigned r) { dst(r, lat); });
  }
};

// Bytes per element of a single load/store, table branch or swap.
unsigned accessSize(unsigned id);
// Index of the memory operand, -1 if none.
int memOperand(const cs_arm& a);

// Decodes one group of instructions with the same timing shape into b.e.
using GroupDecoder = void (*)(Builder&, const cs_insn&);

// --- Data processing, multiplies and divides (decode_data.cpp) --------------------------------------
void compare(Builder& b, const cs_insn& in);
void withCarry(Builder& b, const cs_insn& in);
void alu(Builder& b, const cs_insn& in);
void adr(Builder& b, const cs_insn& in);
void saturate(Builder& b, const cs_insn& in);
void sad(Builder& b, const cs_insn& in);
void sadAccumulate(Builder& b, const cs_insn& in);
void extend(Builder& b, const cs_insn& in);
void decodeShift(Builder& b, const cs_insn& in);
void hint(Builder& b, const cs_insn& in);
void noOperands(Builder& b, const cs_insn& in);
void divide(Builder& b, const cs_insn& in);

enum class Acc : uint8_t { None, Ra, LoHi };
void decodeMul(Builder& b, const cs_insn& in, unsigned cycles, unsigned lat, unsigned ndst, Acc acc);
// Cycles, result latency, destinations and accumulate of a multiply (R5 §B.7 Table B.9).
template <unsigned Cycles, unsigned Latency, unsigned Dsts, Acc A>
void multiply(Builder& b, const cs_insn& in) {
  decodeMul(b, in, Cycles, Latency, Dsts, A);
}

// --- Loads and stores (decode_memory.cpp) -----------------------------------------------------------
void decodeSingle(Builder& b, const cs_insn& in, bool load);
void decodeDual(Builder& b, const cs_insn& in, bool load);
void decodeMulti(Builder& b, const cs_insn& in, bool load);
void returnFromException(Builder& b, const cs_insn& in);
void storeReturnState(Builder& b, const cs_insn& in);
void swap(Builder& b, const cs_insn& in);
// Base of a load/store multiple (SP with write-back for PUSH/POP); returns the first list operand.
int multiBase(Builder& b, const cs_arm& a, bool stack);

// A load or store decoder for one direction.
template <void (*Decode)(Builder&, const cs_insn&, bool), bool Load>
void transfer(Builder& b, const cs_insn& in) {
  Decode(b, in, Load);
}

// --- Branches and IT (decode_branch.cpp) ------------------------------------------------------------
void branch(Builder& b, const cs_insn& in);
void branchLink(Builder& b, const cs_insn& in);
void branchLinkExchange(Builder& b, const cs_insn& in);
void branchExchange(Builder& b, const cs_insn& in);
void branchJazelle(Builder& b, const cs_insn& in);
void compareBranch(Builder& b, const cs_insn& in);
void tableBranch(Builder& b, const cs_insn& in);
void ifThen(Builder& b, const cs_insn& in);

// --- Floating point (decode_fp.cpp) -----------------------------------------------------------------
void fpAddMul(Builder& b, const cs_insn& in);
void fpMac(Builder& b, const cs_insn& in);
void fpDivSqrt(Builder& b, const cs_insn& in);
void fpAbsNeg(Builder& b, const cs_insn& in);
void fpConvert(Builder& b, const cs_insn& in);
void decodeFpCompare(Builder& b, const cs_insn& in);
void decodeVmov(Builder& b, const cs_insn& in);
void decodeFpSingle(Builder& b, const cs_insn& in, bool load);
void decodeFpMulti(Builder& b, const cs_insn& in, bool load);
void vmrs(Builder& b, const cs_insn& in);
void vmsr(Builder& b, const cs_insn& in);

// --- Coprocessors and system (decode_system.cpp) ----------------------------------------------------
void coprocessorRead(Builder& b, const cs_insn& in);
void coprocessorReadPair(Builder& b, const cs_insn& in);
void coprocessorWrite(Builder& b, const cs_insn& in);
void mrs(Builder& b, const cs_insn& in);
void decodeMsr(Builder& b, const cs_insn& in);
void serialising(Builder& b, const cs_insn& in);
void barrier(Builder& b, const cs_insn& in);
void isb(Builder& b, const cs_insn& in);
void trap(Builder& b, const cs_insn& in);
// Every core register operand as a Normal source.
void coreSources(Builder& b, const cs_arm& a);

}  // namespace rm46::timing::r4f::decoding
