#pragma once
// Every number of the Cortex-R4F timing model, in one place. Values read from the Arm Cortex-R4
// TRM (DDI 0363E, "E §x"; rev G, "G §x"), or from the Cortex-R5 TRM (DDI 0460C, "R5 §x") where the
// R4 page could not be read, are marked so; the others are defaults, each explained with what else
// it could be in docs/timing-model.md ("docs §x" below), and can be changed here alone.
#include <cstdint>

namespace rm46::timing::r4f {

// --- Source-register adjustments (E §14.1.1; docs §3.1) -------------------------------------------
inline constexpr int kAdjEarly = 1;      // needed at the end of Iss: shifter, multiplier operands
inline constexpr int kAdjVeryEarly = 2;  // needed by address generation
inline constexpr int kAdjLate = -1;      // store data, multiply accumulate
// A single load's data used as the base of the next single load/store arrives one cycle earlier
// than an ALU result (E §14.2 Table 14-2).
inline constexpr int kAdjLoadToBase = 1;

// --- Data processing (E §14.1.1, §14.3.3; defaults: docs §3.2) -------------------------------------
inline constexpr unsigned kAluLatency = 1;
inline constexpr unsigned kSaturateLatency = 2;  // QADD/QSUB/QDADD/QDSUB, SSAT/USAT (default)
inline constexpr unsigned kSadLatency = 2;       // USAD8/USADA8 (default)
inline constexpr unsigned kFlagsLatency = 1;     // flag setter to a conditional instruction (default)
inline constexpr unsigned kPcWriteCycles = 9;    // data processing writing the PC (default)

// --- Multiplies (R5 §B.7 Table B.9; docs §3.3) ----------------------------------------------------
// A flag-setting multiply delays a following conditional instruction or flag setter.
inline constexpr unsigned kMulFlagsToCond = 1;
inline constexpr unsigned kMulFlagsToCondMul = 2;
inline constexpr unsigned kMulFlagsToFlagSetter = 1;

// --- Divides (E §14.1.2, §14.8) --------------------------------------------------------------------
inline constexpr unsigned kUdivBase = 3;           // latency 3 + max(floor((clz(B)-clz(A)+1)/2), 0)
inline constexpr unsigned kSdivBase = 4;
inline constexpr unsigned kDivFailedLatency = 3;   // condition failed or divide by zero

// --- Loads and stores (E §14.11 Tables 14-12, 14-13; SWP defaults: docs §3.5) ----------------------
inline constexpr unsigned kLoadLatency = 2;          // 1-cycle addressing, aligned
inline constexpr unsigned kLoad3CycleLatency = 4;    // 3-cycle addressing
inline constexpr unsigned kSwpCycles = 2;
inline constexpr unsigned kSwpLatency = 3;
inline constexpr unsigned kTableBranchCycles = 9;  // TBB/TBH (E §14.9 Table 14-10)

// --- Branches and prediction (E §14.9 Table 14-10, Tables 14-13, 14-18, E §5.2.2; docs §3.6) -------
inline constexpr unsigned kDirectMispredict = 8;   // B/BL/BLX imm/CBZ, or a condition mispredicted
inline constexpr unsigned kIndirectMispredict = 9; // return stack wrong, BLX Rm, unpredicted targets
inline constexpr unsigned kLoadPcCycles = 9;       // LDR pc not a return, 1-cycle addressing
inline constexpr unsigned kLoadPc3CycleCycles = 11;
// LDM to PC, return stack wrong: m + 8; taken by exception returns, which are not predicted. A
// predicted return's m + 8 and m + 7 come from the two mispredict figures above (docs §2.7).
inline constexpr unsigned kLdmPcWrongExtra = 8;
inline constexpr unsigned kHistoryEntries = 256;   // 2-bit counters (E §5.2.2)
inline constexpr unsigned kHistoryBits = 8;        // global history length (default)
inline constexpr uint8_t kCounterInit = 1;         // weakly not taken (default)
inline constexpr unsigned kLoopMaxIterations = 31; // loop predictor range (E §5.2.2)
inline constexpr unsigned kLoopRunsToLearn = 2;    // equal complete runs before it predicts (default)
inline constexpr unsigned kLoopEntries = 8;        // loop predictor slots, direct-mapped (default)
inline constexpr unsigned kReturnStackEntries = 4; // (G §5.3)
inline constexpr bool kBlxRegPushesReturnStack = true;  // BLX Rm is a call (G §5.3: BL, BLX push)

// --- Other integer groups: defaults, the manual's pages were not readable (docs §3.7) ---------------
inline constexpr unsigned kSerialisingCycles = 4;  // MSR control fields, CPS, SETEND
inline constexpr unsigned kIsbCycles = 9;
inline constexpr unsigned kMrcLatency = 2;
inline constexpr unsigned kCp15FlushExtra = 9;     // MCR p15 to c1, c6 or c7 (system control, MPU, cache)
inline constexpr unsigned kExceptionEntryCycles = 9;

// Longest forward step inside an IT block taken as skipped (not reported) failed instructions.
inline constexpr uint32_t kItSkipWindow = 16;

// --- Dual issue (E §14.23; the permitted pairs are a default, docs §2.6) ----------------------------
inline constexpr bool kDualIssueDefault = true;

// --- FPU (GCC's Cortex-R4F scheduling description, the only numeric source; docs §3.9) --------------
// Per class: issue cycles, distance to an FP data-processing consumer (an Early source), to the
// source of VMOV Sd,Sm, to the accumulate of VMLA; whether it may pair.
struct FpTiming {
  uint8_t issue, toEarly, toVmov, toAcc;
  bool pairs;
};
enum class FpClass : uint8_t {
  Mov,       // VMOV.F32 Sd,Sm
  Arith,     // VABS/VNEG/VMOV imm/VCMP .F32
  AddMul,    // VADD/VSUB/VMUL/VNMUL .F32
  Mac,       // VMLA/VMLS/VNMLA/VNMLS .F32
  DivSqrt,   // VDIV/VSQRT .F32
  Load32,    // VLDR.32 result
  CoreToFp,  // VMOV Sn,Rt / VMOV Dm,Rt,Rt2
  ArithD,    // VABS/VNEG/VMOV .F64
  CmpD,      // VCMP.F64
  AddMulD,
  MacD,
  DivSqrtD,
  Cvt,       // every VCVT
  Load64,    // VLDR.64 result (default 3, not GCC's 8)
  Count
};
inline constexpr FpTiming kFpTiming[static_cast<unsigned>(FpClass::Count)] = {
    {1, 2, 1, 1, true},      // Mov
    {1, 2, 1, 1, true},      // Arith
    {1, 3, 2, 2, true},      // AddMul
    {1, 6, 5, 3, true},      // Mac
    {2, 17, 16, 16, true},   // DivSqrt
    {1, 2, 2, 2, true},      // Load32
    {1, 2, 1, 1, true},      // CoreToFp
    {1, 2, 2, 2, false},     // ArithD
    {2, 2, 2, 2, false},     // CmpD
    {3, 10, 10, 10, false},  // AddMulD
    {13, 20, 20, 20, false}, // MacD
    {3, 97, 97, 97, false},  // DivSqrtD
    {3, 8, 8, 8, false},     // Cvt
    {1, 3, 3, 3, false},     // Load64
};
inline constexpr unsigned kFpToCoreLatency = 2;     // VMOV Rt,Sn to a Normal core consumer (GCC's 3 - 1)
inline constexpr unsigned kVcmpToVmrs = 2;          // FPSCR flags to VMRS APSR_nzcv (default)
inline constexpr unsigned kFpSysLatency = 2;        // VMRS Rt,<other> result, like MRC (default)

// --- Memory (E §5.1; FRDCNTL fields as in the TMS570LS31x TRM, SPNU499; defaults: docs §3.10) -------
// Before the firmware's first write (default): RWAIT = 15, no address set-up, no pipeline mode.
inline constexpr uint32_t kFrdcntlReset = 0x00000F00u;
inline constexpr unsigned kPfuFetchBuffers = 3;      // PFU FIFO, 64-bit fetches (E §5.1)
inline constexpr unsigned kIssueQueueInstrs = 8;     // instruction FIFO between PFU and DPU (E §5.1)
inline constexpr unsigned kPeripheralLoadCycles = 4; // a load over the peripheral bus (default)
inline constexpr unsigned kPeripheralStoreCycles = 1;  // buffered store (default)
inline constexpr unsigned kRamRmwStall = 1;          // narrow BTCM store then a load of that word (default)

}  // namespace rm46::timing::r4f
