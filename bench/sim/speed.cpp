// Emulation speed in figures: the long workload (bench/sim/long.s) under both timing models (the
// simple one by block and per instruction) and on the bare engine (no hook, then each kind of
// empty hook the simulator installs or a per-block design could use, and the engine's settings:
// TLB mode, translation buffer size), plus the firmware image end to end with and without time
// skip. Every case runs once per round, rounds
// by turns, so a slow spell of the shared host touches all cases alike; the best and the median
// of the rounds are printed.  Usage: rm46sim_speed [ROUNDS [TEXT]]  (default 3 rounds; TEXT: only
// the cases whose name contains it, or one of its '|'-separated parts, a part ending in '$' at the
// name's end: e.g. "no hook$|timing simple$" for the block path's ratio alone)
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "memory_map.hpp"
#include "board/simulator.hpp"
#include "loader/elf_image.hpp"
#include "rounds.hpp"

namespace {

using namespace rm46;
using namespace rm46::sim;
using Clock = std::chrono::steady_clock;

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(fmt::format("engine: {}: {}", what, uc_strerror(e)));
}

void emptyCode(uc_engine*, uint64_t, uint32_t, void*) {}
bool emptyMem(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*) { return true; }
void emptyEdge(uc_engine*, uc_tb*, uc_tb*, void*) {}
void emptySub(uc_engine*, uint64_t, uint64_t, uint64_t, uint32_t, void*) {}
// Every 64th block: stop the engine (the block does not run; the run loop starts it again there).
void stopEvery64(uc_engine* uc, uint64_t, uint32_t, void* user) {
  if ((++*static_cast<uint64_t*>(user) & 63) == 0) uc_emu_stop(uc);
}

enum Hooks : unsigned {
  kNone = 0,
  kBlock = 1,
  kCode = 2,
  kMem = 4,
  kMemFlash = 8,      // memory hooks on the flash range only (the accesses with wait states)
  kEdge = 16,         // once per translated edge
  kSub = 32,          // every TCG subtraction (compares and branches among them)
  kTlbVirtual = 64,   // 2.1: the TLB without the MMU's page walk
  kSmallBuffer = 128, // 2.1: a translation buffer of 8 MiB
  // What mixing per-block and per-instruction code would cost: code hooks take an address range,
  // but every hooked instruction walks all code hooks, and deleting one drops the code it hooked.
  kRanges2 = 256,     // two code hooks of one range each, the program in one of them
  kRanges16 = 512,    // sixteen such
  kStops = 1024,      // a block hook stopping the engine every 64th block, started again at once
  kMoved = 2048,      // ... and a code hook on the program deleted and added again at each stop
};

// The program on the engine alone: flash and RAM mapped as the board maps them, the flash
// controller's page as plain memory (the program writes its wait states), run from the entry to
// the exit loop. Returns seconds spent in uc_emu_start.
double runBare(const std::string& path, unsigned hooks) {
  std::vector<uint8_t> flash(kFlashSize, 0xFF), ram(kRamSize, 0);
  auto bytes = ElfImage::readFile(path);
  ElfImage img = ElfImage::load(bytes, path, flash);
  uint32_t exitAddr = 0;
  for (const Symbol& s : img.symbols)
    if (s.name == "C$$EXIT") exitAddr = s.addr;
  if (!exitAddr) throw std::runtime_error(path + ": no C$$EXIT symbol");
  uc_engine* uc = nullptr;
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), "open");
  check(uc_ctl(uc, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1), UC_CPU_ARM_CORTEX_R5F), "CPU model");
  check(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash");
  check(uc_mem_map_ptr(uc, kRamBase, kRamSize, UC_PROT_ALL, ram.data()), "map RAM");
  check(uc_mem_map(uc, 0xFFF87000u, 0x1000, UC_PROT_READ | UC_PROT_WRITE), "map flash controller page");
#ifdef uc_ctl_tlb_mode
  if (hooks & kTlbVirtual) check(uc_ctl_tlb_mode(uc, UC_TLB_VIRTUAL), "TLB mode");
#endif
#ifdef uc_ctl_set_tcg_buffer_size
  if (hooks & kSmallBuffer) check(uc_ctl_set_tcg_buffer_size(uc, uint32_t{8} << 20), "translation buffer size");
#endif
  uc_hook h;
  if (hooks & kEdge)
    check(uc_hook_add(uc, &h, UC_HOOK_EDGE_GENERATED, (void*)&emptyEdge, nullptr, 1, 0), "edge hook");
  if (hooks & kSub)
    check(uc_hook_add(uc, &h, UC_HOOK_TCG_OPCODE, (void*)&emptySub, nullptr, 1, 0, UC_TCG_OP_SUB, 0), "opcode hook");
  if (hooks & kMemFlash)
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, (void*)&emptyMem, nullptr, uint64_t(kFlashBase),
                      uint64_t(kFlashBase) + kFlashSize - 1),
          "flash memory hook");
  if (hooks & kBlock) check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, (void*)&emptyCode, nullptr, 1, 0), "block hook");
  if (hooks & kCode) check(uc_hook_add(uc, &h, UC_HOOK_CODE, (void*)&emptyCode, nullptr, 1, 0), "code hook");
  // Ranges beyond the program (flash's last 64 KiB), and the program's own (the image is small).
  const uint64_t spare = kFlashBase + kFlashSize - 0x10000, prog = kFlashBase, progEnd = kFlashBase + 0xFFFF;
  for (unsigned k = 1; k < ((hooks & kRanges16) ? 16u : (hooks & kRanges2) ? 2u : 0u); ++k)
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, (void*)&emptyCode, nullptr, spare + k * 64, spare + k * 64 + 31),
          "ranged code hook");
  uc_hook progHook = 0;
  if (hooks & (kRanges2 | kRanges16 | kMoved))
    check(uc_hook_add(uc, &progHook, UC_HOOK_CODE, (void*)&emptyCode, nullptr, prog, progEnd), "ranged code hook");
  uint64_t blocks = 0;
  if (hooks & kStops) check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, (void*)&stopEvery64, &blocks, 1, 0), "block hook");
  if (hooks & kMem)
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, (void*)&emptyMem, nullptr, 1, 0), "memory hook");
  if (hooks & kStops) {
    // The exit as a member of the set of exits, not as `until`: with `until` the engine drops the
    // translation there at every stop, which is not what a stop costs.
    uint64_t exits[] = {exitAddr};
    check(uc_ctl_exits_enable(uc), "use exits");
    check(uc_ctl_set_exits(uc, exits, 1), "set exits");
  }
  // With the set of exits the simulator's way: no `until`.
  const uint64_t until = (hooks & kStops) ? 0 : exitAddr;
  auto t0 = Clock::now();
  check(uc_emu_start(uc, img.entry, until, 0, 0), "run");
  uint64_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  while ((hooks & kStops) && pc != exitAddr) {
    if (hooks & kMoved) {
      check(uc_hook_del(uc, progHook), "delete code hook");
      check(uc_hook_add(uc, &progHook, UC_HOOK_CODE, (void*)&emptyCode, nullptr, prog, progEnd), "ranged code hook");
    }
    check(uc_emu_start(uc, pc, until, 0, 0), "run");
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  }
  double t = std::chrono::duration<double>(Clock::now() - t0).count();
  uc_close(uc);
  if (pc != exitAddr) throw std::runtime_error(fmt::format("{}: bare run stopped at {:#x}", path, pc));
  return t;
}

struct Sim {
  double seconds;
  uint64_t instructions;
};

// Through the simulator. `endToEnd`: loading and set-up are timed too, as a user waits for them.
// byBlock false: the simple model's per-instruction path (the block path's reference).
Sim runSim(const std::string& path, const char* model, bool timeSkip, bool endToEnd, bool reference = false,
           bool byBlock = true) {
  Options o;
  o.timing = model;
  o.timeSkip = timeSkip;
  o.referenceTiming = reference;
  o.blockTiming = byBlock;
  o.onWarning = [](std::string_view) {};
  auto t0 = Clock::now();
  Simulator s(path, o);
  auto t1 = Clock::now();
  RunResult r = s.run();
  auto t2 = Clock::now();
  if (r.reason != StopReason::Exit) throw std::runtime_error(path + ": " + r.message);
  return {std::chrono::duration<double>(t2 - (endToEnd ? t0 : t1)).count(), r.instructions};
}

struct Case {
  std::string name;
  std::function<Sim()> run;
  uint64_t instructions = 0;  // of the last run
  std::vector<double> times;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: %s [ROUNDS >= 1 [TEXT]]\n", argv[0]);
    return 2;
  }
  const std::string only = argc > 2 ? argv[2] : "";
  const std::string prog = std::string(RM46_BENCH_PROGRAMS) + "/long.elf";
  const std::string fw = RM46_FIRMWARE_IMAGE;
  unsigned major = 0, minor = 0;
  unsigned v = uc_version(&major, &minor);
  fmt::print("engine: Unicorn {}.{}.{} ({})\n", major, minor, (v >> 8) & 0xff, RM46SIM_ENGINE);
  try {
    // The workload's length, counted by the simulator (the bare engine counts nothing).
    const uint64_t n = runSim(prog, "simple", true, false).instructions;
    std::vector<Case> cases;
    auto bare = [&](const char* name, unsigned hooks) {
      cases.push_back({name, [=] { return Sim{runBare(prog, hooks), n}; }, 0, {}});
    };
    bare("long, engine, no hook", kNone);
    bare("long, engine, empty block hook", kBlock);
    bare("long, engine, empty code hook", kCode);
    bare("long, engine, empty memory hooks", kMem);
    bare("long, engine, empty code + memory hooks", kCode | kMem);
    bare("long, engine, empty flash-only memory hooks", kMemFlash);
    bare("long, engine, empty block + edge hooks", kBlock | kEdge);
    bare("long, engine, empty block + TCG sub hooks", kBlock | kSub);
    bare("long, engine, empty code hooks on 2 ranges", kRanges2);
    bare("long, engine, empty code hooks on 16 ranges", kRanges16);
    bare("long, engine, stop and start every 64th block", kStops);
    bare("long, engine, ... and code hook deleted, added", kStops | kMoved);
#ifdef uc_ctl_tlb_mode
    bare("long, engine, no hook, virtual TLB", kTlbVirtual);
    bare("long, engine, empty block hook, virtual TLB", kBlock | kTlbVirtual);
#endif
#ifdef uc_ctl_set_tcg_buffer_size
    bare("long, engine, no hook, 8 MiB translation buffer", kSmallBuffer);
#endif
    for (const char* m : {"simple", "r4f"})
      cases.push_back({fmt::format("long, rm46sim --timing {}", m),
                       [=] { return runSim(prog, m, true, false); }, 0, {}});
    for (const char* m : {"simple", "r4f"})
      cases.push_back({fmt::format("long, rm46sim --timing {} --no-block-timing", m),
                       [=] { return runSim(prog, m, true, false, false, false); }, 0, {}});
    for (const char* m : {"simple", "r4f"})
      cases.push_back({fmt::format("long, rm46sim --timing {} --reference-timing", m),
                       [=] { return runSim(prog, m, true, false, true); }, 0, {}});
    for (const char* m : {"simple", "r4f"})
      for (bool skip : {true, false})
        cases.push_back({fmt::format("firmware end to end, {}{}", m, skip ? "" : ", --no-time-skip"),
                         [=] { return runSim(fw, m, skip, true); }, 0, {}});
    for (const char* m : {"simple", "r4f"})
      for (bool skip : {true, false})
        cases.push_back({fmt::format("firmware end to end, {}{}, --no-block-timing", m, skip ? "" : ", --no-time-skip"),
                         [=] { return runSim(fw, m, skip, true, false, false); }, 0, {}});
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
      const size_t bar = only.find('|', at);
      parts.push_back(only.substr(at, bar == std::string::npos ? bar : bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    std::erase_if(cases, [&](const Case& c) {
      return std::none_of(parts.begin(), parts.end(), [&](const std::string& t) {
        if (t.empty() || t.back() != '$') return c.name.find(t) != std::string::npos;
        return c.name.ends_with(std::string_view(t).substr(0, t.size() - 1));
      });
    });
    if (cases.empty()) throw std::runtime_error("no case's name contains '" + only + "'");
    for (int r = 0; r < rounds; ++r)
      for (Case& c : cases) {
        Sim s = c.run();
        c.times.push_back(s.seconds);
        c.instructions = s.instructions;
      }

    fmt::print("long workload: {} instructions; {} rounds\n", n, rounds);
    fmt::print("{:<62} {:>12} {:>10} {:>10} {:>9} {:>9}\n", "case", "instructions", "best s", "median s",
               "M instr/s", "ns/instr");
    // Ratios are to the hookless engine when it ran.
    const double bareBest =
        cases[0].name == "long, engine, no hook" ? *std::min_element(cases[0].times.begin(), cases[0].times.end()) : 0;
    for (const Case& c : cases) {
      double best = *std::min_element(c.times.begin(), c.times.end());
      fmt::print("{:<62} {:>12} {:>10.3f} {:>10.3f} {:>9.1f} {:>9.2f}", c.name, c.instructions, best, median(c.times),
                 double(c.instructions) / best / 1e6, best / double(c.instructions) * 1e9);
      if (bareBest > 0 && c.instructions == n) fmt::print("  x{:.2f} of no hook", best / bareBest);
      fmt::print("\n");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rm46sim_speed: %s\n", e.what());
    return 1;
  }
  return 0;
}
