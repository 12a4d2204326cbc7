#pragma once
// What the code hook and the watch hook keep under a debugger (board/debugger.cpp). Only a
// simulator with a Debugger has one; without, the hook has no debugger code at all.
#include <unicorn/unicorn.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "board/debugger.hpp"

namespace rm46::sim {

struct DebugHook {
  ~DebugHook();
  const std::atomic<bool>* stop = nullptr;  // never null while running
  bool armed = false;     // the hook must look closer before every instruction
  bool first = false;     // the next hook is the first of a resume: no stop there
  bool stepping = false;
  bool paused = false;    // a stop is decided (uc_emu_stop asked); `last` says which
  uint64_t exceptions = 0;  // exception entries already reported
  std::multiset<uint32_t> breakpoints;
  DebugStop last;

  struct Watch {
    WatchKind kind;
    uint32_t lo, hi;
  };
  std::vector<Watch> watches;
  uc_hook watchHook = 0;
  // The instruction whose accesses the watch hook saw: its registers before it ran, and the RAM
  // bytes its stores replaced, so that a hit can be undone (the emulator finishes the instruction).
  uint64_t watchInstr = ~0ull;
  uint32_t watchPc = 0;
  uc_context* before = nullptr;
  struct Old {
    uint32_t addr;
    uint8_t size;
    uint8_t bytes[8];
  };
  std::vector<Old> stores;
  std::optional<DebugStop> hit;
  // After an undone hit: the instruction at replayPc is in flight already (begun in the model);
  // the next hook there only lets it run again.
  std::optional<uint32_t> replayPc;
};

}  // namespace rm46::sim
