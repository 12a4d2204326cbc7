#pragma once
// What calls into the image keep between them (calls.cpp): one per simulator, shared by all its
// CallRunners. The saved state calls start from, the call under way, and the marks at the
// addresses whose callbacks see a call enter and return.
#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "timing/model.hpp"

namespace rm46::sim {

struct CallState {
  struct ContextFree {
    void operator()(uc_context* c) const { uc_context_free(c); }
  };
  std::unique_ptr<uc_context, ContextFree> savedCpu;
  std::unique_ptr<timing::TimingModel> savedModel;
  // The call under way: its entry and return address, the issue cycle of its first instruction and
  // of the instruction at its return, and instret at its start.
  uint32_t entry = 0, back = 0;
  uint64_t issue = 0, end = 0;
  uint64_t instr0 = 0;
  bool entered = false, returned = false, active = false;
  bool ready = false;  // the instruction held back by the run's stop is closed
  std::vector<uint32_t> marks;  // addresses with the callback that marks a call's entry or return
  // Set during CallRunner::callMany(): at a call's return, sets up the next call in place (true)
  // or leaves the stop to the caller (false).
  std::function<bool()> next;
};

}  // namespace rm46::sim
