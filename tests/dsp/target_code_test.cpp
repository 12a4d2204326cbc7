// The routines as compiled for the target (VCVT conversions, VMLA/VMLS products-then-sums), run
// in an emulated Cortex-R5F (VFPv3-D16, as the R4F) and compared bit for bit with the host build
// over special, boundary and random arguments, in and beyond the domains.

#include <unicorn/unicorn.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "arm_math.h"
#include "bits.hpp"
#include "engine.hpp"

namespace {

// Runs the three target routines in one emulated core and compares their bits with the host
// functions of the same names. TargetCode loads the binary and its symbol addresses once, then
// each call sets registers, emulates to kReturn and reads the result back. Registers and memory
// persist between calls, so run() sets lr and sp anew each time. The symbol addresses serve
// directly as entry points, which holds only while the blob is loaded at the address it was linked
// for.
constexpr uint64_t kCodeBase = 0x00000000;
constexpr uint64_t kStackBase = 0x00100000, kStackSize = 0x10000;
// The two results take the lowest 8 bytes of the stack region, while the stack grows down from its
// top 64 KiB higher.
constexpr uint64_t kResults = kStackBase;             // where arm_sin_cos_f32 stores
constexpr uint64_t kReturn = 0x00200000;              // lr: the emulation stops on reaching it
constexpr uint64_t kMaxInstructions = 1000;           // a routine without loops takes far fewer

std::vector<char> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path + " (it is made by the test dsp.cross_compile)");
  // The empty braces are the end-of-stream iterator, so the whole file is taken byte for byte.
  return {std::istreambuf_iterator<char>(f), {}};
}

// "00000000 T arm_sin_f32" lines of nm.
std::map<std::string, uint32_t> readSymbols(const std::string& path) {
  // Extraction goes by words, not lines, so each line must have exactly three fields. A repeated
  // name keeps its last address.
  const std::vector<char> text = readFile(path);
  std::istringstream in(std::string(text.begin(), text.end()));
  std::map<std::string, uint32_t> symbols;
  std::string addr, kind, name;
  while (in >> addr >> kind >> name) symbols[name] = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
  return symbols;
}

// Owns the emulator and turns a C++ call into a target call under the hard-float convention. Any
// emulator error throws.
class TargetCode {
 public:
  TargetCode() {
    const std::vector<char> blob = readFile(DSP_TARGET_DIR "/dsp_target.bin");
    const auto symbols = readSymbols(DSP_TARGET_DIR "/dsp_target.sym");
    for (const char* name : {"arm_sin_f32", "arm_cos_f32", "arm_sin_cos_f32"}) {
      // Presence is tested by name because 0 is a valid entry address.
      if (!symbols.count(name)) throw std::runtime_error(std::string("no symbol ") + name + " in dsp_target.sym");
    }
    sin_ = symbols.at("arm_sin_f32");
    cos_ = symbols.at("arm_cos_f32");
    sinCos_ = symbols.at("arm_sin_cos_f32");

    engine_ = rm46::test::openCortexR5f();
    uc_ = engine_.get();
    // Unicorn maps whole 4 KiB pages, so the size is rounded up: 0x1234 bytes become 0x2000.
    const uint64_t codeSize = (blob.size() + 0xFFF) & ~uint64_t{0xFFF};
    check(uc_mem_map(uc_, kCodeBase, codeSize, UC_PROT_READ | UC_PROT_EXEC), "map the code");
    check(uc_mem_write(uc_, kCodeBase, blob.data(), blob.size()), "load the code");
    check(uc_mem_map(uc_, kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE), "map the stack");
    check(uc_mem_map(uc_, kReturn, 0x1000, UC_PROT_READ | UC_PROT_EXEC), "map the return page");
    // Coprocessors 10 and 11 (the FPU) enabled; FPSCR 0: round to nearest, no flush to zero,
    // no default NaN -- the state after reset.
    uint32_t fpscr = 0;
    rm46::test::enableVfp(uc_);
    check(uc_reg_write(uc_, UC_ARM_REG_FPSCR, &fpscr), "write FPSCR");
  }
  // A copy would hold the same raw handle and so share registers and memory.
  TargetCode(const TargetCode&) = delete;
  TargetCode& operator=(const TargetCode&) = delete;

  float sin(float x) { return callRadian(sin_, x); }
  float cos(float x) { return callRadian(cos_, x); }
  void sinCos(float theta, float& s, float& c) {
    // The float argument travels in s0, which leaves r0 and r1 for the two pointers. run() writes
    // neither.
    uint32_t pSin = kResults, pCos = kResults + 4;
    check(uc_reg_write(uc_, UC_ARM_REG_R0, &pSin), "write r0");
    check(uc_reg_write(uc_, UC_ARM_REG_R1, &pCos), "write r1");
    run(sinCos_, theta);
    float out[2];
    check(uc_mem_read(uc_, kResults, out, sizeof out), "read the results");
    s = out[0];
    c = out[1];
  }

 private:
  static void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
  }

  void run(uint32_t entry, float arg) {
    // sp starts one past the mapped stack, at 0x110000; a push decrements first, so the first word
    // lands at 0x10FFFC.
    uint32_t lr = kReturn, sp = kStackBase + kStackSize;
    check(uc_reg_write(uc_, UC_ARM_REG_S0, &arg), "write s0");
    check(uc_reg_write(uc_, UC_ARM_REG_LR, &lr), "write lr");
    check(uc_reg_write(uc_, UC_ARM_REG_SP, &sp), "write sp");
    check(uc_emu_start(uc_, entry, kReturn, 0, kMaxInstructions), "run the routine");
    // uc_emu_start also reports success when the instruction limit runs out, so only pc tells a
    // return from a cut-off run.
    uint32_t pc = 0;
    check(uc_reg_read(uc_, UC_ARM_REG_PC, &pc), "read pc");
    if (pc != kReturn) throw std::runtime_error("the routine did not return within the instruction limit");
  }

  float callRadian(uint32_t entry, float x) {
    // s0 carries both the argument in and the result out.
    run(entry, x);
    float r = 0;
    check(uc_reg_read(uc_, UC_ARM_REG_S0, &r), "read s0");
    return r;
  }

  rm46::test::Engine engine_;
  uc_engine* uc_ = nullptr;
  uint32_t sin_ = 0, cos_ = 0, sinCos_ = 0;
};

// Same bits, or NaN on both sides.
bool same(float a, float b) { return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b)); }

std::vector<float> arguments() {
  std::vector<float> args;
  for (uint32_t b : {0x7FC00000u, 0x7F800001u, 0xFFFFFFFFu, 0x7F800000u, 0xFF800000u, 0x00000000u, 0x80000000u,
                     0x00000001u, 0x807FFFFFu, 0x3F9E0419u, 0x428D7699u, 0xC0C90FDBu, 0x4333FFFEu, 0x4333FFFFu})
    args.push_back(fromBits(b));
  // Both radian bounds, the ends of the table-value windows and the degree bounds, with
  // neighbours.
  for (uint32_t b : {0xCCC90FDBu, 0x50490FDBu, 0xD0490FDBu, 0x504AA1FBu, 0xC3330000u, 0x4333FFFEu})
    for (int d = -4; d <= 4; ++d) args.push_back(fromBits(b + d));
  // Covers each exponent with both signs; exponent 0 gives denormals and 255 gives NaNs.
  for (uint32_t e = 0; e < 256; ++e)
    for (uint32_t sign : {0u, 0x80000000u}) args.push_back(fromBits(sign | e << 23 | 0x2AAAAAu));
  std::mt19937 rng(5u);
  for (int k = 0; k < 100'000; ++k) args.push_back(fromBits(static_cast<uint32_t>(rng())));
  // Random bit patterns spread evenly over the exponents, so only about 8 in 256 have a magnitude
  // from 1 up to 256. These draws fill the ordinary ranges.
  std::uniform_real_distribution<float> rad(-20.0f, 20.0f), deg(-180.0f, 180.0f);
  for (int k = 0; k < 100'000; ++k) {
    args.push_back(rad(rng));
    args.push_back(deg(rng));
  }
  return args;
}

TEST(TargetCode, MatchesTheHostBuildBitForBit) {
  TargetCode target;
  unsigned long mismatches = 0;
  // Every argument goes to all three routines, whether it was chosen as radians or degrees.
  for (float x : arguments()) {
    const float ts = target.sin(x), tc = target.cos(x);
    float tds = 0, tdc = 0, hds = 0, hdc = 0;
    target.sinCos(x, tds, tdc);
    arm_sin_cos_f32(x, &hds, &hdc);
    const bool ok = same(ts, arm_sin_f32(x)) && same(tc, arm_cos_f32(x)) && same(tds, hds) && same(tdc, hdc);
    // The increment runs for each mismatch, but only the first 8 are printed; the final check
    // reports the total.
    if (!ok && mismatches++ < 8)
      ADD_FAILURE() << "argument " << bitsOf(x) << ": target sin " << bitsOf(ts) << " cos " << bitsOf(tc)
                    << " sin_cos " << bitsOf(tds) << ", " << bitsOf(tdc) << "; host " << bitsOf(arm_sin_f32(x))
                    << ", " << bitsOf(arm_cos_f32(x)) << ", " << bitsOf(hds) << ", " << bitsOf(hdc);
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
