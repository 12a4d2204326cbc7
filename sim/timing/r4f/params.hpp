#pragma once
// Every number of the Cortex-R4F timing model, in one place. Values read from the Arm Cortex-R4
// TRM (DDI 0363E, "E §x"; rev G, "G §x"), or from the Cortex-R5 TRM (DDI 0460C, "R5 §x") where the
// R4 page could not be read, are marked so; the others are defaults, each explained with what else
// it could be in docs/timing-model.md ("docs §x" below). The defaults are set here alone; a run can
// override any of them by name (rm46sim --timing-params), so the model reads them from a Params it
// is given, never from a constant.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rm46::timing::r4f {

// X(type, name, default, min, max): the scalar figures. The names are those of docs/timing-model.md
// and of a --timing-params file; the range is what the model's arithmetic and tables allow.
#define RM46_R4F_SCALAR_PARAMS(X)                                                                   \
  /* Source-register adjustments (E §14.1.1; docs §3.1) */                                          \
  X(int, kAdjEarly, 1, 0, 4)         /* needed at the end of Iss: shifter, multiplier operands */   \
  X(int, kAdjVeryEarly, 2, 0, 4)     /* needed by address generation */                             \
  X(int, kAdjLate, -1, -3, 0)        /* store data, multiply accumulate */                          \
  /* A single load's data as the base of the next single load/store: one cycle earlier than an   */ \
  /* ALU result (E §14.2 Table 14-2). */                                                            \
  X(int, kAdjLoadToBase, 1, 0, 4)                                                                   \
  /* Data processing (E §14.1.1, §14.3.3; defaults: docs §3.2) */                                   \
  X(unsigned, kAluLatency, 1, 1, 8)                                                                 \
  X(unsigned, kSaturateLatency, 2, 1, 8)   /* QADD/QSUB/QDADD/QDSUB, SSAT/USAT (default) */         \
  X(unsigned, kSadLatency, 2, 1, 8)        /* USAD8/USADA8 (default) */                             \
  X(unsigned, kFlagsLatency, 1, 1, 8)      /* flag setter to a conditional instruction (default) */ \
  X(unsigned, kPcWriteCycles, 9, 1, 32)    /* data processing writing the PC (default) */           \
  /* Multiplies (R5 §B.7 Table B.9; docs §3.3): a flag-setting multiply delays a following       */ \
  /* conditional instruction or flag setter. */                                                     \
  X(unsigned, kMulFlagsToCond, 1, 0, 8)                                                             \
  X(unsigned, kMulFlagsToCondMul, 2, 0, 8)                                                          \
  X(unsigned, kMulFlagsToFlagSetter, 1, 0, 8)                                                       \
  /* Divides (E §14.1.2, §14.8): latency base + max(floor((clz(B)-clz(A)+1)/2), 0) */               \
  X(unsigned, kUdivBase, 3, 1, 32)                                                                  \
  X(unsigned, kSdivBase, 4, 1, 32)                                                                  \
  X(unsigned, kDivFailedLatency, 3, 1, 32)  /* condition failed or divide by zero */                \
  /* Loads and stores (E §14.11 Tables 14-12, 14-13; SWP defaults: docs §3.5) */                    \
  X(unsigned, kLoadLatency, 2, 1, 16)        /* 1-cycle addressing, aligned */                      \
  X(unsigned, kLoad3CycleLatency, 4, 1, 16)  /* 3-cycle addressing */                               \
  X(unsigned, kSwpCycles, 2, 1, 32)                                                                 \
  X(unsigned, kSwpLatency, 3, 1, 32)                                                                \
  X(unsigned, kTableBranchCycles, 9, 1, 32)  /* TBB/TBH (E §14.9 Table 14-10) */                    \
  /* Branches and prediction (E §14.9 Table 14-10, Tables 14-13, 14-18, E §5.2.2; docs §3.6) */      \
  X(unsigned, kDirectMispredict, 8, 1, 32)    /* B/BL/BLX imm/CBZ, or a condition mispredicted */    \
  X(unsigned, kIndirectMispredict, 9, 1, 32)  /* return stack wrong, BLX Rm, unpredicted targets */  \
  X(unsigned, kLoadPcCycles, 9, 1, 32)        /* LDR pc not a return, 1-cycle addressing */          \
  X(unsigned, kLoadPc3CycleCycles, 11, 1, 32)                                                       \
  /* LDM to PC, return stack wrong: m + 8; taken by exception returns, which are not predicted. A */ \
  /* predicted return's m + 8 and m + 7 come from the two mispredict figures above (docs §2.7). */   \
  X(unsigned, kLdmPcWrongExtra, 8, 0, 32)                                                           \
  X(unsigned, kHistoryEntries, 256, 1, kMaxHistoryEntries)  /* 2-bit counters, a power of 2 */      \
  X(unsigned, kHistoryBits, 8, 0, 16)        /* global history length (default) */                  \
  X(unsigned, kCounterInit, 1, 0, 3)         /* weakly not taken (default) */                       \
  X(unsigned, kLoopMaxIterations, 31, 2, 250) /* loop predictor range (E §5.2.2) */                 \
  X(unsigned, kLoopRunsToLearn, 2, 1, 250)   /* equal complete runs before it predicts (default) */ \
  X(unsigned, kLoopEntries, 8, 1, kMaxLoopEntries)  /* loop predictor slots, direct-mapped */       \
  X(unsigned, kReturnStackEntries, 4, 1, kMaxReturnStackEntries)  /* (G §5.3) */                    \
  X(bool, kBlxRegPushesReturnStack, true, 0, 1)  /* BLX Rm is a call (G §5.3: BL, BLX push) */      \
  /* Other integer groups: defaults, the manual's pages were not readable (docs §3.7) */            \
  X(unsigned, kSerialisingCycles, 4, 1, 32)  /* MSR control fields, CPS, SETEND */                  \
  X(unsigned, kIsbCycles, 9, 1, 32)                                                                 \
  X(unsigned, kMrcLatency, 2, 1, 16)                                                                \
  X(unsigned, kCp15FlushExtra, 9, 0, 32)     /* MCR p15 to c1, c6 or c7 */                          \
  X(unsigned, kExceptionEntryCycles, 9, 1, 64)                                                      \
  /* Dual issue (E §14.23; the permitted pairs are a default, docs §2.6) */                         \
  X(bool, kDualIssueDefault, true, 0, 1)                                                            \
  /* FPU figures outside the per-class table (docs §3.9) */                                         \
  X(unsigned, kFpToCoreLatency, 2, 1, 16)  /* VMOV Rt,Sn to a Normal core consumer (GCC's 3 - 1) */ \
  X(unsigned, kVcmpToVmrs, 2, 1, 16)       /* FPSCR flags to VMRS APSR_nzcv (default) */            \
  X(unsigned, kFpSysLatency, 2, 1, 16)     /* VMRS Rt,<other> result, like MRC (default) */         \
  /* Memory (E §5.1; defaults: docs §3.10). The fetch ring holds 8 lines: buffers + queue / 2. */   \
  X(unsigned, kPfuFetchBuffers, 3, 1, 4)       /* PFU FIFO, 64-bit fetches (E §5.1) */              \
  X(unsigned, kIssueQueueInstrs, 8, 1, 8)      /* instruction FIFO between PFU and DPU (E §5.1) */  \
  X(unsigned, kPeripheralLoadCycles, 4, 1, 64) /* a load over the peripheral bus (default) */       \
  X(unsigned, kPeripheralStoreCycles, 1, 1, 64)  /* buffered store (default) */                     \
  X(unsigned, kRamRmwStall, 1, 0, 16)          /* narrow BTCM store then a load of that word */

// Largest predictor tables a run may ask for (the arrays are this size; the parameters choose how
// much of them is used).
inline constexpr unsigned kMaxHistoryEntries = 4096;
inline constexpr unsigned kMaxLoopEntries = 64;
inline constexpr unsigned kMaxReturnStackEntries = 64;

// --- FPU (GCC's Cortex-R4F scheduling description, the only numeric source; docs §3.9) --------------
// Per class: issue cycles, distance to an FP data-processing consumer (an Early source), to the
// source of VMOV Sd,Sm, to the accumulate of VMLA; whether it may pair. In a parameters file:
// kFpTiming.<Class>.<field>, e.g. kFpTiming.Cvt.toEarly.
struct FpTiming {
  uint8_t issue, toEarly, toVmov, toAcc;
  bool pairs;
  bool operator==(const FpTiming&) const = default;
};
#define RM46_R4F_FP_CLASSES(X)                                                  \
  X(Mov, 1, 2, 1, 1, true)       /* VMOV.F32 Sd,Sm */                         \
  X(Arith, 1, 2, 1, 1, true)     /* VABS/VNEG/VMOV imm/VCMP .F32 */           \
  X(AddMul, 1, 3, 2, 2, true)    /* VADD/VSUB/VMUL/VNMUL .F32 */              \
  X(Mac, 1, 6, 5, 3, true)       /* VMLA/VMLS/VNMLA/VNMLS .F32 */             \
  X(DivSqrt, 2, 17, 16, 16, true) /* VDIV/VSQRT .F32 */                       \
  X(Load32, 1, 2, 2, 2, true)    /* VLDR.32 result */                         \
  X(CoreToFp, 1, 2, 1, 1, true)  /* VMOV Sn,Rt / VMOV Dm,Rt,Rt2 */            \
  X(ArithD, 1, 2, 2, 2, false)   /* VABS/VNEG/VMOV .F64 */                    \
  X(CmpD, 2, 2, 2, 2, false)     /* VCMP.F64 */                               \
  X(AddMulD, 3, 10, 10, 10, false)                                            \
  X(MacD, 13, 20, 20, 20, false)                                              \
  X(DivSqrtD, 3, 97, 97, 97, false)                                           \
  X(Cvt, 3, 8, 8, 8, false)      /* every VCVT */                             \
  X(Load64, 1, 3, 3, 3, false)   /* VLDR.64 result (default 3, not GCC's 8) */
enum class FpClass : uint8_t {
#define RM46_FP_ENUM(name, ...) name,
  RM46_R4F_FP_CLASSES(RM46_FP_ENUM)
#undef RM46_FP_ENUM
  Count
};
inline constexpr unsigned kFpClasses = static_cast<unsigned>(FpClass::Count);
// Range of an FP class's issue cycles and of its distances.
inline constexpr unsigned kFpIssueMax = 32, kFpDistanceMax = 200;

// Every figure of the model, defaults as above. One per model, fixed for its life: the decoder
// resolves what the per-instruction path needs into its cache entries, so a model takes in only a
// state saved under the same figures.
struct Params {
#define RM46_PARAM_FIELD(type, name, def, lo, hi) type name = def;
  RM46_R4F_SCALAR_PARAMS(RM46_PARAM_FIELD)
#undef RM46_PARAM_FIELD
  FpTiming kFpTiming[kFpClasses] = {
#define RM46_FP_INIT(name, issue, early, vmov, acc, pairs) {issue, early, vmov, acc, pairs},
      RM46_R4F_FP_CLASSES(RM46_FP_INIT)
#undef RM46_FP_INIT
  };
  const FpTiming& fp(FpClass c) const { return kFpTiming[static_cast<unsigned>(c)]; }
  bool operator==(const Params&) const = default;
};

// Not figures a run can change. Before the firmware's first FRDCNTL write (default): RWAIT = 15, no
// address set-up, no pipeline mode (the flash wrapper's register reset value, SPNU499 fields).
inline constexpr uint32_t kFrdcntlReset = 0x00000F00u;
// Longest forward step inside an IT block taken as skipped (not reported) failed instructions.
inline constexpr uint32_t kItSkipWindow = 16;

// Overrides by name, in the order given: what a --timing-params file holds.
using Overrides = std::vector<std::pair<std::string, long long>>;  // = timing::ParamOverrides

// Every parameter name, in the order of docs/timing-model.md, with its range and default.
struct ParamInfo {
  std::string name;
  long long lo, hi, def;
};
const std::vector<ParamInfo>& paramTable();

// The defaults with the overrides applied. Throws std::invalid_argument naming an unknown name or
// a value out of range (with the range), or a history table size that is not a power of 2.
Params withOverrides(const Overrides& o);
// The value of a parameter by name (throws std::invalid_argument for an unknown name).
long long paramValue(const Params& p, const std::string& name);

// Reads a parameters file: one JSON object of name: integer (true/false for the yes/no figures).
// Throws std::invalid_argument with "PATH: ..." naming what is wrong (unreadable, not an object,
// not an integer, an unknown name, out of range) and where.
Overrides readParamsFile(const std::string& path);
// "kA 4, kB 7": the overrides as the run summary shows them.
std::string describe(const Overrides& o);

}  // namespace rm46::timing::r4f
