/*
 * Turns assembly text into a flat binary and a label table, then drives a timing model over it in
 * one of two ways. `run` executes the code in Unicorn: the code hook ends the previous instruction
 * and begins the next, while the memory hook gathers the accesses in between, both through one
 * RunState. `feed` walks the bytes in address order without executing them. In both, each begin
 * must be followed by its end before the next begin, since a Step is read from the model right
 * after end. The model belongs to the caller and keeps its state across runs.
 */
#include "snippet.hpp"

#include <unicorn/unicorn.h>

#include "engine.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rm46::timing::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so an error message built from it merely
// lacks the tool's output.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Standard error goes to a file in the snippet's directory, overwritten by each command, so that a
// failure can quote the tool's own message.
void sh(const std::string& cmd, const fs::path& dir, const std::string& what) {
  fs::path err = dir / "stderr.txt";
  std::string full = cmd + " 2>" + err.string();
  if (std::system(full.c_str()) != 0)
    throw std::runtime_error(what + " failed: " + cmd + "\n" + slurp(err));
}

// Unicorn's constants for R0 to R12 are consecutive, while SP, LR and PC are picked by name. Any
// number above 14 gives PC.
uc_arm_reg ucReg(unsigned n) {
  if (n < 13) return static_cast<uc_arm_reg>(UC_ARM_REG_R0 + n);
  if (n == 13) return UC_ARM_REG_SP;
  if (n == 14) return UC_ARM_REG_LR;
  return UC_ARM_REG_PC;
}

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(e));
}

// Reads go to the engine at the time of the call. During begin, called from the code hook, they
// therefore show the registers before the instruction executes. The engine is borrowed and must
// outlive the view.
class UcView final : public CpuView {
 public:
  explicit UcView(uc_engine* uc) : uc_(uc) {}
  uint32_t reg(unsigned n) const override {
    uint32_t v = 0;
    uc_reg_read(uc_, ucReg(n), &v);
    return v;
  }
  uint32_t cpsr() const override {
    uint32_t v = 0;
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &v);
    return v;
  }
  uint32_t fpscr() const override {
    uint32_t v = 0;
    uc_reg_read(uc_, UC_ARM_REG_FPSCR, &v);
    return v;
  }

 private:
  uc_engine* uc_;
};

struct RunState {
  TimingModel* model;
  UcView* view;
  std::vector<Step>* steps;
  MemAccess acc[64] = {};
  unsigned nacc = 0;
  // True between the model's begin and the matching end.
  bool pending = false;
  uint64_t before = 0;
  uint32_t pc = 0;

  // Does nothing when no instruction is open, as at the first code hook of a run. end must come
  // before the Step is built, because last() and now() are read for its result.
  void finish(uint32_t nextPc) {
    if (!pending) return;
    model->end(acc, nacc, nextPc);
    steps->push_back({pc, before, model->last().issue, model->now(), model->last()});
    pending = false;
  }
};

void onCode(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  auto* s = static_cast<RunState*>(user);
  // Only now is the previous instruction's successor known: it is the address about to execute,
  // whether or not a branch was taken.
  s->finish(static_cast<uint32_t>(address));
  uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  bool thumb = (cpsr >> 5) & 1u;
  uint8_t b[4] = {};
  uc_mem_read(uc, address, b, size);
  // A 32-bit Thumb instruction is two little-endian halfwords with the first one on top: bytes 00
  // F0 01 F8 give 0xF000F801. An ARM word is plain little-endian: 01 00 A0 E3 gives 0xE3A00001.
  uint32_t raw = size == 2 ? static_cast<uint32_t>(b[0] | b[1] << 8)
                 : thumb   ? static_cast<uint32_t>((b[0] | b[1] << 8) << 16 | (b[2] | b[3] << 8))
                           : static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
  s->before = s->model->now();
  s->pc = static_cast<uint32_t>(address);
  s->model->begin({s->pc, raw, static_cast<uint8_t>(size), thumb}, *s->view);
  s->pending = true;
  s->nacc = 0;
}

void onMem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  auto* s = static_cast<RunState*>(user);
  // The bound keeps writes inside acc; accesses after the 64th of one instruction are not
  // recorded.
  if (s->nacc < 64)
    s->acc[s->nacc++] = {static_cast<uint32_t>(address), static_cast<uint8_t>(size), type == UC_MEM_WRITE};
}

// A fixed picture of the setup for `feed`, where nothing executes and so no register changes. The
// defaults for r0 to r12 and sp match those of `run`; lr and pc read 0 unless the setup gives
// them.
class SetupView final : public CpuView {
 public:
  explicit SetupView(const Setup& s) {
    for (unsigned n = 0; n < 13; ++n) regs_[n] = kData + 0x40u * n;
    regs_[13] = kData + 0x1000u;
    for (auto [n, v] : s.regs) regs_[n & 15] = v;
    cpsr_ = (s.flags & 0xF0000000u) | 0x1Fu;
  }
  uint32_t reg(unsigned n) const override { return regs_[n & 15]; }
  uint32_t cpsr() const override { return cpsr_; }
  uint32_t fpscr() const override { return 0; }

 private:
  uint32_t regs_[16] = {};
  uint32_t cpsr_ = 0;
};

}  // namespace

Snippet::Snippet(const std::string& source, bool thumb, uint32_t base) : base_(base), thumb_(thumb) {
  char tmpl[] = "/tmp/r4f-snippet-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("cannot create a temporary directory");
  fs::path dir(tmpl);
  // Removes the directory on every way out of the constructor, including a throw from sh. The
  // error_code overload keeps the destructor from throwing during unwinding.
  struct Cleanup {
    fs::path d;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(d, ec);
    }
  } cleanup{dir};
  {
    // The enclosing block closes the stream, so the whole source is on disk before the assembler
    // starts.
    std::ofstream s(dir / "s.s");
    s << ".syntax unified\n" << (thumb ? ".thumb\n" : ".arm\n") << ".global _start\n_start:\n"
      << source << "\n_stop:\n  nop\n";
  }
  std::string d = dir.string();
  sh(std::string(RM46_ARM_AS) + " -mcpu=cortex-r4f -mfpu=vfpv3-d16 -o " + d + "/s.o " + d + "/s.s", dir,
     "assembling the snippet");
  char ttext[32];
  std::snprintf(ttext, sizeof ttext, "0x%08x", base);
  sh(std::string(RM46_ARM_LD) + " -Ttext=" + ttext + " -e _start -o " + d + "/s.elf " + d + "/s.o", dir,
     "linking the snippet");
  // With only .text extracted, code_[i] is the byte at base + i, which `feed` relies on for
  // indexing.
  sh(std::string(RM46_ARM_OBJCOPY) + " -O binary -j .text " + d + "/s.elf " + d + "/s.bin", dir,
     "extracting the snippet");
  sh(std::string(RM46_ARM_NM) + " " + d + "/s.elf > " + d + "/s.nm", dir, "listing the labels");
  std::string bin = slurp(dir / "s.bin");
  code_.assign(bin.begin(), bin.end());
  std::istringstream nm(slurp(dir / "s.nm"));
  // Each nm line is read as address, type and name. Bit 0 is cleared so that labels compare
  // directly with a pc; `run` sets it again where a Thumb address is needed.
  std::string addr, type, name;
  while (nm >> addr >> type >> name) labels_[name] = static_cast<uint32_t>(std::stoul(addr, nullptr, 16)) & ~1u;
}

uint32_t Snippet::label(const std::string& name) const {
  auto it = labels_.find(name);
  if (it == labels_.end()) throw std::runtime_error("snippet has no label " + name);
  return it->second;
}

// One engine serves all the runs of a call. Core registers r0 to r12, sp, lr, the flags and the
// setup's words are written afresh each time, but other memory keeps what an earlier run stored.
std::vector<std::vector<Step>> Snippet::run(TimingModel& model, const Setup& setup, unsigned runs,
                                            unsigned maxSteps) const {
  rm46::test::Engine engine = rm46::test::openCortexR5f();
  uc_engine* uc = engine.get();
  check(uc_mem_map(uc, 0x00000000u, 0x00140000u, UC_PROT_ALL), "map flash");
  check(uc_mem_map(uc, 0x08000000u, 0x00030000u, UC_PROT_ALL), "map ram");
  check(uc_mem_write(uc, base_, code_.data(), code_.size()), "write code");
  rm46::test::enableVfp(uc);

  UcView view(uc);
  std::vector<std::vector<Step>> all;
  const uint32_t end = label("_stop");
  for (unsigned r = 0; r < runs; ++r) {
    for (unsigned n = 0; n < 13; ++n) {
      uint32_t v = kData + 0x40u * n;
      check(uc_reg_write(uc, ucReg(n), &v), "reg");
    }
    // With lr at _stop, a snippet that returns from its outermost level ends the run normally.
    uint32_t sp = kData + 0x1000u, lr = end;
    check(uc_reg_write(uc, UC_ARM_REG_SP, &sp), "sp");
    check(uc_reg_write(uc, UC_ARM_REG_LR, &lr), "lr");
    for (auto [n, v] : setup.regs) check(uc_reg_write(uc, ucReg(n), &v), "reg");
    for (const auto& [n, l] : setup.regLabels) {
      // BX, BLX and POP to pc take the instruction set from bit 0, so a Thumb label needs it set.
      uint32_t v = label(l) | (thumb_ ? 1u : 0u);
      check(uc_reg_write(uc, ucReg(n), &v), "reg");
    }
    for (auto [a, v] : setup.words) check(uc_mem_write(uc, a, &v, 4), "word");
    for (const auto& [a, l] : setup.wordLabels) {
      uint32_t v = label(l) | (thumb_ ? 1u : 0u);
      check(uc_mem_write(uc, a, &v, 4), "word");
    }
    uint32_t cpsr = 0;
    uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
    // Only NZCV change; the mode and state bits stay as the engine has them.
    cpsr = (cpsr & 0x0FFFFFFFu) | (setup.flags & 0xF0000000u);
    check(uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr), "cpsr");

    std::vector<Step> steps;
    RunState st{&model, &view, &steps};
    uc_hook hc, hm;
    // A begin address above the end address makes a Unicorn hook cover all of memory.
    check(uc_hook_add(uc, &hc, UC_HOOK_CODE, reinterpret_cast<void*>(onCode), &st, 1, 0), "code hook");
    check(uc_hook_add(uc, &hm, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(onMem), &st, 1, 0),
          "memory hook");
    uc_err err = uc_emu_start(uc, base_ | (thumb_ ? 1u : 0u), end, 0, maxSteps);
    // The hooks hold a pointer to st, which lives for one iteration, so they are removed before
    // check can throw.
    uc_hook_del(uc, hc);
    uc_hook_del(uc, hm);
    check(err, "run");
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    // Emulation stops before _stop executes, so no code hook closes the last instruction; it is
    // closed here with the final pc.
    st.finish(pc & ~1u);
    // Reaching maxSteps is no error to Unicorn, so a snippet that never finished is recognised by
    // its pc.
    if ((pc & ~1u) != end) throw std::runtime_error("snippet stopped before _stop");
    all.push_back(std::move(steps));
  }
  return all;
}

std::vector<Step> Snippet::feed(TimingModel& model, const Setup& setup) const {
  SetupView view(setup);
  std::vector<Step> steps;
  const uint32_t end = label("_stop");
  for (uint32_t pc = base_; pc < end;) {
    const uint8_t* b = &code_[pc - base_];
    uint32_t hw = static_cast<uint32_t>(b[0] | b[1] << 8);
    // A Thumb halfword whose top five bits are 0x1D or more starts a 32-bit instruction: 0xF000 >>
    // 11 is 0x1E, so 4 bytes, while 0xBF00 >> 11 is 0x17, so 2.
    uint8_t size = !thumb_ || (hw >> 11) >= 0x1Du ? 4 : 2;
    uint32_t raw = !thumb_    ? static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24)
                   : size == 4 ? hw << 16 | static_cast<uint32_t>(b[2] | b[3] << 8)
                               : hw;
    uint64_t before = model.now();
    model.begin({pc, raw, size, thumb_}, view);
    // The next address is the following instruction even for a branch, so the model sees each
    // branch as falling through.
    model.end(nullptr, 0, pc + size);
    steps.push_back({pc, before, model.last().issue, model.now(), model.last()});
    pc += size;
  }
  return steps;
}

}  // namespace rm46::timing::test
