#pragma once
// Classification of one instruction into the timing classes of the Cortex-R4F model. Runs once per
// address (the model caches the result); uses Capstone for the instruction set and adds the timing
// facts: issue cycles, per-source adjustment, per-destination latency, branch kind, pairing class.
#include <cstdint>
#include <memory>

#include "timing/model.hpp"
#include "timing/r4f/params.hpp"

namespace rm46::timing::r4f {

// Register numbering inside the model: 0..15 core, 16 + n for Sn (a Dn is S2n and S2n+1).
inline constexpr uint8_t kS0 = 16;
inline constexpr unsigned kRegs = 48;

enum class Kind : uint8_t {
  Alu,           // data processing, also hints and CLREX
  Mul,
  Div,
  Load,          // single load, PLD, LDREX
  Store,         // single store, STREX
  LoadDual,
  StoreDual,
  LoadMulti,     // LDM/POP, RFE (usesPc, exceptionReturn)
  StoreMulti,    // STM/PUSH, SRS
  Swap,
  Branch,        // B, BL, BLX #imm, CBZ/CBNZ: target known
  BranchReg,     // BX, BXJ
  CallReg,       // BLX Rm
  TableBranch,   // TBB/TBH
  It,
  FpData,        // VFP data processing and moves inside the FPU or from the core
  FpToCore,      // VMOV Rt,Sn and friends
  FpLoad,
  FpStore,
  FpLoadMulti,
  FpStoreMulti,
  VmrsFlags,     // VMRS APSR_nzcv, FPSCR
  FpSys,         // other VMRS/VMSR: serialising
  CpRead,        // MRC/MRRC
  CpWrite,       // MCR/MCRR
  Mrs,
  MsrFlags,
  Serialising,   // MSR to control fields, CPS, SETEND
  Barrier,       // DMB, DSB
  Isb,
  Trap,          // SVC, BKPT, UDF: the exception follows
  Undefined,     // not decodable or not on this core
};

enum class Use : uint8_t {
  Normal,
  Early,
  VeryEarly,
  Late,
  Base,     // base of a single load/store: address generation with the local forwarding paths
  FpEarly,  // FP source of an FP operation, VSTR data, VMOV Rt,Sn
  FpVmov,   // source of VMOV Sd,Sm
  FpAcc,    // accumulate of VMLA and friends
};

// Where the model keeps the time a register can be read, per kind of consumer: one flat array.
inline constexpr unsigned kSlotNormal = 0;  // core Normal consumer, S as FP Early consumer, flags
inline constexpr unsigned kSlotVmov = 50;   // S as source of VMOV Sd,Sm
inline constexpr unsigned kSlotAcc = 100;   // S as accumulate of VMLA
inline constexpr unsigned kSlotBase = 150;  // core as base of a single load/store
inline constexpr unsigned kSlots = 166;

struct Src {
  uint8_t reg;
  Use use;
  uint8_t slot = 0;  // from reg and use: ready = times[slot] + adj
  int8_t adj = 0;
};
struct Dst {
  uint8_t reg;
  uint8_t lat;      // core: to a Normal consumer; FP: to an FP Early consumer
  uint8_t latVmov;  // FP only
  uint8_t latAcc;   // FP only
};

// Pairing classes for dual issue (a default table, docs/timing-model.md §2.6).
enum : uint16_t {
  kPairLdSt1 = 1u << 0,      // single LDR/STR, 1-cycle addressing
  kPairAlu = 1u << 1,        // data processing other than a plain MOV/MVN
  kPairRegShift = 1u << 2,   // ... with a register-controlled shift
  kPairMov = 1u << 3,        // MOV/MVN register or immediate, no shift
  kPairBImm = 1u << 4,       // B #imm
  kPairMulDiv = 1u << 5,
  kPairFpS = 1u << 6,        // single-precision FP data processing
  kPairVmov = 1u << 7,       // VMOV between core and FP, or Sd,Sm
  kPairVldr = 1u << 8,       // VLDR.32
  kPairVstr = 1u << 9,       // VSTR.32
  kPairIt = 1u << 10,
};

enum : uint8_t {
  kSpecStoreList = 1u << 0,  // STM/VSTM data registers (not in src[])
  kSpecDiv = 1u << 1,
  kSpecFpSys = 1u << 2,      // waits for the FPU to drain
  kSpecFlags = 1u << 3,      // reads the flags outside an IT block (condition or ADC/SBC)
  kSpecAccumulate = 1u << 4, // multiply-accumulate: its Late accumulate depends on the producer
};

enum : uint8_t { kPathOther = 0, kPathSingle = 1, kPathBranch = 2 };

inline constexpr unsigned kMaxSrc = 6;
inline constexpr unsigned kMaxDst = 4;
inline constexpr uint8_t kCondAl = 14;

// The fields begin() and the fixed-latency end() read come first, so that most instructions touch
// one cache line of their entry.
struct alignas(64) Entry {
  // Tag: valid only for this address, these bits and this instruction set.
  uint32_t pc = 0;
  uint32_t raw = 0;
  uint8_t tag = 0;  // tagOf(thumb, size); 0 for an empty slot
  bool thumb = false;
  uint8_t size = 4;

  Kind kind = Kind::Undefined;
  uint8_t cond = kCondAl;    // 0..13 EQ..LE, 14 always (Thumb: IT supplies it at run time)
  uint8_t cycles = 1;        // issue cycles, best case
  uint8_t nsrc = 0, ndst = 0;
  uint8_t special = 0;                // kSpec* bits: checks begin() makes only when set
  bool setsFlags = false;
  bool flagsOutsideItOnly = false;  // 16-bit Thumb data processing: S only outside an IT block
  bool condMatters = false;         // a failed condition changes the timing, and nothing later tells
  bool fixed = false;               // fixed cycles and latencies, no memory, no flow change
  bool writesPc = false;
  uint16_t pair = 0;
  // Filled by the model from pair and readsPc: the one pairing rule this instruction follows as
  // the first of a pair (a single bit), and the rules under which it may be the second.
  uint16_t pairRule = 0, pairAfter = 0;
  uint8_t path = 0;  // kPath*: which close the model's end() takes (set by the model)
  bool leads = false;  // may be the first of a pair: pair && !writesPc (set by the model)
  // The figures the per-instruction path needs, resolved from the model's Params at decode: it
  // reads them here, in the lines it touches anyway, and never the Params.
  int8_t coreAdj = 0;    // base-slot adjustment of a core result forwarded from the ALU (kAdjVeryEarly)
  uint8_t flagsLat = 1;  // flags to a conditional instruction (kFlagsLatency)
  uint64_t srcMask = 0, dstMask = 0;  // bits 0..47 registers, 48 flags, 49 FP flags
  Dst dst[kMaxDst]{};
  Src src[kMaxSrc]{};

  bool readsFlags = false;          // ADC/SBC/RSC/RRX/MRS (the condition is separate)
  bool readsPc = false;
  bool memory = false;              // isMemoryKind(kind)
  bool mul64 = false;               // multiply with a 64-bit result (accumulate width)
  bool call = false;                // BL, BLX
  bool regCond = false;             // CBZ/CBNZ: conditional on a register
  bool returnLike = false;          // BX, LDR pc,[sp], LDM/POP to PC without SPSR restore
  bool exceptionReturn = false;     // MOVS/SUBS pc, LDM ...^, RFE
  bool threeCycleAddr = false;      // pre-indexed with a negative or unusual register offset
  bool writeback = false;
  bool preIndexed = true;
  bool signedDiv = false;
  bool fpDouble = false;
  FpClass fpClass = FpClass::Arith;

  uint8_t base = kNoReg;       // load/store base (kNoReg for PC-relative)
  uint8_t memSize = 4;         // bytes per element of a load/store
  uint8_t itMask = 0;          // IT: firstcond << 4 | mask
  uint8_t divN = 0, divM = 0;  // divide operand registers
  uint8_t nregs = 0;           // LDM/STM/VLDM/VSTM: registers (S registers for VLDM/VSTM)
  uint8_t listFirst = 0;       // first register of the list (S index for VLDM/VSTM)
  uint16_t coreList = 0;       // LDM/STM list
  uint32_t target = 0;         // direct branch target

  // Resolved from the Params too, for the closes of loads, stores and branches.
  int8_t dataAdj = 0;          // single load/store result (not a write-back) as a base: load data
                               // kAdjLoadToBase, STREX status kAdjVeryEarly
  uint8_t mispredict = 1;      // direct branch mispredicted (kDirectMispredict)
  uint8_t linkLat = 1;         // BL/BLX #imm: the link register (kAluLatency)
  uint8_t loopIndex = 0;       // the loop predictor slot of this address (kLoopEntries)
  uint8_t fetchDepth = 1;      // lines the PFU may run ahead at this size (kPfuFetchBuffers, kIssueQueueInstrs)
  uint8_t mulFlags[3] = {};    // multiply: flags to a conditional, to a conditional multiply, to a flag setter
};
static_assert(sizeof(Entry) == 128, "an entry is two cache lines");

inline uint8_t tagOf(bool thumb, uint8_t size) { return static_cast<uint8_t>(0x80u | size << 1 | (thumb ? 1u : 0u)); }

inline bool isMemoryKind(Kind k) {
  switch (k) {
    case Kind::Load: case Kind::Store: case Kind::LoadDual: case Kind::StoreDual:
    case Kind::LoadMulti: case Kind::StoreMulti: case Kind::Swap: case Kind::TableBranch:
    case Kind::FpLoad: case Kind::FpStore: case Kind::FpLoadMulti: case Kind::FpStoreMulti:
      return true;
    default:
      return false;
  }
}

// Decodes with a Capstone handle per instruction set. Not thread-safe; one per model.
class Decoder {
 public:
  explicit Decoder(const Params& p);  // throws std::runtime_error if Capstone cannot be opened
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  void decode(const Fetch& f, Entry& e);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rm46::timing::r4f
