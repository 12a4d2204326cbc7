#pragma once
// Where the cycles of a run go: what each cycle-counter bracket's instructions cost (cycles and
// stalls by cause, for the routine it timed), cycles per function (exclusive: its own instructions;
// inclusive: with everything it calls), stall cycles by cause per function and in total, and the
// instructions that cost most. Built from the timing model's decision for every instruction.
//
//   rm46::report::Profile p(sim);   // before sim.run()
//   sim.run();
//   p.finish();
//   p.writeJson("profile.json");    // throws std::runtime_error naming the file
//   std::fputs(p.table().c_str(), stderr);
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board/simulator.hpp"
#include "timing/model.hpp"

namespace rm46::report {

class Profile {
 public:
  // Installs itself as the simulator's instruction observer.
  explicit Profile(sim::Simulator& sim);
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  // Closes the calls still open when the run ended; call once after run().
  void finish();

  nlohmann::json json() const;
  void writeJson(const std::string& path) const;
  // The timed routines (from the brackets), then the `rows` functions with the most inclusive
  // cycles, their stalls, and the total by cause.
  std::string table(unsigned rows = 12) const;

  struct Function {
    std::string name;
    uint32_t addr = 0;
    uint64_t calls = 0;
    uint64_t inclusive = 0, exclusive = 0;
    uint64_t instructions = 0;
    uint64_t stall[timing::kStallCauses] = {};
    unsigned active = 0;  // frames of it on the call stack (recursion is counted once)
  };
  const std::vector<Function>& functions() const { return fns_; }
  // The instructions of bracket i (from its first reading up to its second), as the brackets' order.
  struct Timed {
    uint64_t instructions = 0, cycles = 0;
    uint64_t stall[timing::kStallCauses] = {};
  };
  const std::vector<Timed>& timed() const { return timed_; }
  uint64_t cycles() const { return cycles_; }
  const uint64_t* stalls() const { return stall_; }

 private:
  struct Frame {
    unsigned fn;
    uint32_t ret;     // address the call returns to
    uint64_t start;   // clock when fn became this frame's function
  };
  struct Instr {
    uint64_t count = 0, cycles = 0, stall = 0;
    uint64_t byCause[timing::kStallCauses] = {};
  };

  void observe(uint32_t pc, const timing::InstrTiming& t);
  std::string timedTable() const;
  unsigned functionAt(uint32_t pc);
  void enter(unsigned fn, uint32_t ret, uint64_t now);
  void leaveTo(size_t depth, uint64_t now);
  void switchTo(unsigned fn, uint64_t now);

  sim::Simulator& sim_;
  std::vector<Function> fns_;
  std::unordered_map<uint32_t, unsigned> byAddr_;
  std::unordered_map<uint32_t, std::string> names_;  // the name shown for a function address
  std::unordered_map<uint32_t, Instr> instrs_;
  std::vector<Timed> timed_;
  std::vector<Frame> stack_;
  uint32_t lo_ = 1, hi_ = 0;  // address range of the function `cur_`
  unsigned cur_ = 0;
  bool havePrev_ = false;
  uint32_t prevPc_ = 0;
  uint32_t prevLr_ = 0;
  uint64_t cycles_ = 0, stall_[timing::kStallCauses] = {};
  bool finished_ = false;
};

}  // namespace rm46::report
