#pragma once
// Every number of the Cortex-R4F timing model, in one place. Values read from the Arm Cortex-R4
// TRM (DDI 0363E chapter 14, "E §x") are marked so; everything else is a documented default of the
// timing notes (cortex-r4f-timing.md, "ref Uxx"/"ref Rxx") and can be changed here alone.
#include <cstdint>

namespace rm46::timing::r4f {

// --- Source-register adjustments (E §14.1.1; ref U1) ---------------------------------------------
inline constexpr int kAdjEarly = 1;      // needed at the end of Iss: shifter, multiplier operands
inline constexpr int kAdjVeryEarly = 2;  // needed by address generation
inline constexpr int kAdjLate = -1;      // store data, multiply accumulate
// A single load's data used as the base of the next single load/store arrives one cycle earlier
// than an ALU result (E §14.2 Table 14-2; ref R6).
inline constexpr int kAdjLoadToBase = 1;

// --- Data processing (E §14.3; ref U2, U4-U7) ------------------------------------------------------
inline constexpr unsigned kAluLatency = 1;
inline constexpr unsigned kSaturateLatency = 2;  // QADD/QSUB/QDADD/QDSUB, SSAT/USAT (ref U4, U5)
inline constexpr unsigned kSadLatency = 2;       // USAD8/USADA8 (ref U6)
inline constexpr unsigned kFlagsLatency = 1;     // flag setter to a conditional instruction (ref U38)
inline constexpr unsigned kPcWriteCycles = 9;    // data processing writing the PC (ref U3)

// --- Multiplies (R5 §B.7 as proxy; §4 of the notes) ------------------------------------------------
// A flag-setting multiply delays a following conditional instruction or flag setter (ref R4).
inline constexpr unsigned kMulFlagsToCond = 1;
inline constexpr unsigned kMulFlagsToCondMul = 2;
inline constexpr unsigned kMulFlagsToFlagSetter = 1;

// --- Divides (E §14.8) -----------------------------------------------------------------------------
inline constexpr unsigned kUdivBase = 3;           // latency 3 + max(floor((clz(B)-clz(A)+1)/2), 0)
inline constexpr unsigned kSdivBase = 4;
inline constexpr unsigned kDivFailedLatency = 3;   // condition failed or divide by zero

// --- Loads and stores (E §14.11-14.13; ref U11, U12, U16, U19) -------------------------------------
inline constexpr unsigned kLoadLatency = 2;          // 1-cycle addressing, aligned
inline constexpr unsigned kLoad3CycleLatency = 4;    // 3-cycle addressing
inline constexpr unsigned kSwpCycles = 2;
inline constexpr unsigned kSwpLatency = 3;
inline constexpr unsigned kTableBranchCycles = 9;  // TBB/TBH (E §14.9)

// --- Branches and prediction (E §14.9, Tables 14-10, 14-13, 14-18; ref U18, U22, R2, R10) ----------
inline constexpr unsigned kDirectMispredict = 8;   // B/BL/BLX imm/CBZ, or a condition mispredicted
inline constexpr unsigned kIndirectMispredict = 9; // return stack wrong, BLX Rm, unpredicted targets
inline constexpr unsigned kLoadPcCycles = 9;       // LDR pc not a return, 1-cycle addressing
inline constexpr unsigned kLoadPc3CycleCycles = 11;
inline constexpr unsigned kLdmPcWrongExtra = 8;    // LDM to PC, return stack wrong: m + 8
inline constexpr unsigned kLdmPcCondWrongExtra = 7;  // LDM<cond> to PC, condition mispredicted: m + 7
inline constexpr unsigned kHistoryEntries = 256;   // 2-bit counters (E §5.2.2)
inline constexpr unsigned kHistoryBits = 8;        // global history length (ref U22)
inline constexpr uint8_t kCounterInit = 1;         // weakly not taken (ref U22)
inline constexpr unsigned kLoopMaxIterations = 31; // loop predictor range (E §5.2.2)
inline constexpr unsigned kLoopRunsToLearn = 2;    // equal complete runs before it predicts (ref R10)
inline constexpr unsigned kLoopEntries = 8;        // loop predictor slots, direct-mapped (not documented)
inline constexpr unsigned kReturnStackEntries = 4; // (G §5.3)
inline constexpr bool kBlxRegPushesReturnStack = true;  // BLX Rm is a call (ref §6.3 "BL, BLX")

// --- Other integer groups (ref U9, U10, U13, U14, U15, R9) -----------------------------------------
inline constexpr unsigned kSerialisingCycles = 4;  // MSR control fields, CPS, SETEND
inline constexpr unsigned kIsbCycles = 9;
inline constexpr unsigned kMrcLatency = 2;
inline constexpr unsigned kCp15FlushExtra = 9;     // MCR p15 to c1, c6 or c7 (system control, MPU, cache)
inline constexpr unsigned kExceptionEntryCycles = 9;

// Longest forward step inside an IT block taken as skipped (not reported) failed instructions.
inline constexpr uint32_t kItSkipWindow = 16;

// --- Dual issue (E §14.23; ref U23, U31, U36) ------------------------------------------------------
inline constexpr bool kDualIssueDefault = true;

// --- FPU (GCC cortex-r4f.md as the only numeric source; ref U24-U29) --------------------------------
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
  Load64,    // VLDR.64 result (ref U28: 3, not GCC's 8)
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
inline constexpr unsigned kFpToCoreLatency = 2;     // VMOV Rt,Sn to a Normal core consumer (ref §8.2)
inline constexpr unsigned kVcmpToVmrs = 2;          // FPSCR flags to VMRS APSR_nzcv (ref U26)
inline constexpr unsigned kFpSysLatency = 2;        // VMRS Rt,<other> result, like MRC (ref U27)

// --- Memory (ref U32-U35, U37; FRDCNTL fields from the RM46 register notes) ------------------------
inline constexpr uint32_t kFrdcntlReset = 0x00000F00u;  // RWAIT = 15, no address set-up, no pipeline
inline constexpr unsigned kPfuFetchBuffers = 3;      // PFU FIFO, 64-bit fetches (E §5.1)
inline constexpr unsigned kIssueQueueInstrs = 8;     // instruction FIFO between PFU and DPU (E §5.1)
inline constexpr unsigned kPeripheralLoadCycles = 4; // a load over the peripheral bus (ref U37)
inline constexpr unsigned kPeripheralStoreCycles = 1;  // buffered store
inline constexpr unsigned kRamRmwStall = 1;          // narrow BTCM store then a load of that word (ref U34)

}  // namespace rm46::timing::r4f
