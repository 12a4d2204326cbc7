#pragma once
// Test harness for the timing model: a few instructions assembled with the cross assembler, run on
// the CPU emulator, with the model fed exactly as the simulator feeds it (begin before, end after,
// with the data accesses and the next address). Each step records what the model decided.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "timing/model.hpp"

namespace rm46::timing::test {

inline constexpr uint32_t kCodeRam = 0x08000000u;
inline constexpr uint32_t kCodeFlash = 0x00000100u;
inline constexpr uint32_t kData = 0x08010000u;  // r0..r12 point here by default (see Snippet)

struct Step {
  uint32_t pc = 0;
  uint64_t before = 0;  // the clock when the instruction began (after the one before ended)
  uint64_t issue = 0;
  uint64_t after = 0;   // the clock after it ended
  InstrTiming timing;
};

// Initial state of a run: registers (value or label), NZCV flags, memory words (value or label).
struct Setup {
  std::vector<std::pair<unsigned, uint32_t>> regs = {};
  std::vector<std::pair<unsigned, std::string>> regLabels = {};
  uint32_t flags = 0;  // NZCV in bits 31..28
  std::vector<std::pair<uint32_t, uint32_t>> words = {};
  std::vector<std::pair<uint32_t, std::string>> wordLabels = {};
};

class Snippet {
 public:
  // Assembles `source` for ARM or Thumb at `base`; the harness appends the label _stop, where a run
  // stops. Throws std::runtime_error with the assembler's message on failure.
  Snippet(const std::string& source, bool thumb, uint32_t base = kCodeRam);

  uint32_t label(const std::string& name) const;  // throws for an unknown label

  // Runs from the start to _stop `runs` times on the same model (its state carries over, as a
  // predictor's does), each run from the setup; returns the steps of every run. Registers r0..r12
  // start at kData + 0x40 * n, sp at kData + 0x1000, unless the setup says otherwise.
  std::vector<std::vector<Step>> run(TimingModel& model, const Setup& setup, unsigned runs = 1,
                                     unsigned maxSteps = 100000) const;

  // Feeds the model the instructions from the start to _stop in address order, each followed by
  // the next, without data accesses and without executing them; the CPU view shows the setup.
  // For sequences the emulator does not report whole (condition-failed IT-block instructions).
  std::vector<Step> feed(TimingModel& model, const Setup& setup) const;

 private:
  std::vector<uint8_t> code_;
  std::map<std::string, uint32_t> labels_;
  uint32_t base_;
  bool thumb_;
};

}  // namespace rm46::timing::test
