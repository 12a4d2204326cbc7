#include "sweep/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "memory_map.hpp"

namespace rm46::sweep {

using rm46::sim::Simulator;

constexpr uint32_t kArmNop = 0xE320F000u;  // NOP (ARM, A8.8.119)

Caller::Caller(const Config& c) : cfg_(c) {
  rm46::sim::Options o;
  o.timing = c.timing;
  o.timingParams = c.timingParams;
  o.onWarning = [](std::string_view) {};  // the boot's warnings are the plain run's business
  if (c.traceOut) {
    o.trace = true;
    o.traceOut = c.traceOut;
    o.traceFrom = std::string(c.routine->name);
  }
  sim_ = std::make_unique<Simulator>(c.image, o);
  const rm46::sim::Symbol* fn = sim_->findSymbol(c.routine->name);
  if (!fn || !fn->function)
    throw SweepError(fmt::format("{} has no function '{}'", c.image, c.routine->name));
  const rm46::sim::Symbol* at = sim_->findSymbol(c.fromSymbol);
  if (!at) throw SweepError(fmt::format("{} has no symbol '{}' to take the snapshot at", c.image, c.fromSymbol));
  sim_->onEnter(at->addr, [](Simulator& s) { s.requestStop("snapshot"); });
  rm46::sim::RunResult r = sim_->run();
  if (r.reason != rm46::sim::StopReason::Stopped)
    throw SweepError(fmt::format("{} did not reach {}: {}", c.image, c.fromSymbol, r.message));

  fn_ = fn->addr | (fn->thumb ? 1u : 0u);
  // The call returns to a NOP in the last word of RAM, outside everything the image places: in
  // RAM it issues without a fetch wait and reads no register, so it issues in the cycle after the
  // return completes, which ends the count.
  returnTo_ = kRamBase + kRamSize - 4;
  for (const rm46::sim::Segment& g : sim_->segments())
    if (returnTo_ - g.vaddr < g.memsz) throw SweepError(fmt::format("{} places data in the last word of RAM", c.image));
  if (const rm46::sim::Symbol* used = sim_->symbolAt(returnTo_); used && returnTo_ - used->addr < used->size)
    throw SweepError(fmt::format("{} places {} in the last word of RAM", c.image, used->name));
  sim_->write32(returnTo_, kArmNop);
  const uint32_t sp = sim_->reg(13);
  high_ = sp;
  low_ = sp - kStackWindow - 8;
  if (sp < kRamBase || sp > kRamBase + kRamSize)
    throw SweepError(fmt::format("at {} the stack pointer is 0x{:08x}, not in RAM: the stack is not set up there yet; "
                                 "take the snapshot where it is (main, the default)",
                                 c.fromSymbol, sp));
  if (low_ < kRamBase)
    throw SweepError(fmt::format("the stack pointer 0x{:08x} at {} leaves no room for calls in RAM", sp, c.fromSymbol));
  sinAt_ = low_;
  cosAt_ = low_ + 4;
  sim_->setReg(14, returnTo_);
  if (c.routine->degrees) {
    sim_->setReg(0, sinAt_);
    sim_->setReg(1, cosAt_);
  }
  calls_ = std::make_unique<rm46::sim::CallRunner>(*sim_);
  calls_->saveState(fn_);
  if (c.untimed != Config::Untimed::No) calls_->untimed(returnTo_, c.untimed == Config::Untimed::EmptyHook);
  else if (c.replay && !c.warm) calls_->replay();  // warm calls rarely repeat what the model was fed
  window_ = sim_->read(low_, high_ - low_);
}

void Caller::prepare(uint32_t arg, bool restoreTiming) {
  calls_->restoreCpu();
  if (restoreTiming) calls_->restoreTiming();
  calls_->writeData(low_, window_);
  sim_->setFpReg(0, arg);
}

Caller::Out Caller::outOf(const rm46::sim::CallRunner::Result& r) {
  Out o;
  o.returned = r.returned;
  o.cycles = r.cycles;
  o.instructions = r.instructions;
  if (!r.returned) {
    // The board words a spent budget as its clock's limit, an absolute cycle: a call's is its length.
    const std::string spent = "cycle budget of ", where = " spent at ";
    const size_t at = r.message.find(where);
    if (r.message.starts_with(spent) && at != std::string::npos)
      o.message = fmt::format("did not return within {} cycle{} (--max-call-cycles): it was at {} then",
                              cfg_.maxCallCycles, cfg_.maxCallCycles == 1 ? "" : "s", r.message.substr(at + where.size()));
    else
      o.message = fmt::format("did not return within {} cycles: {}", cfg_.maxCallCycles, r.message);
    return o;
  }
  if (cfg_.routine->degrees) {
    o.result = sim_->read32(sinAt_);
    o.cos = sim_->read32(cosAt_);
  } else {
    o.result = sim_->fpReg(0);
  }
  return o;
}

Caller::Out Caller::call(uint32_t arg, bool restoreTiming) {
  prepare(arg, restoreTiming);
  return outOf(calls_->call(fn_, returnTo_, cfg_.maxCallCycles));
}

size_t Caller::callMany(const uint32_t* args, size_t n, bool cold, Out* out) {
  return calls_->callMany(
      fn_, returnTo_, cfg_.maxCallCycles, n, [&](size_t i) { prepare(args[i], cold || i == 0); },
      [&](size_t i, const rm46::sim::CallRunner::Result& r) { out[i] = outOf(r); });
}

std::string Caller::imageId() const {
  // FNV-1a over the load address, size and bytes of every loaded segment.
  uint64_t h = 0xcbf29ce484222325ull;
  auto eat = [&](uint8_t b) { h = (h ^ b) * 0x100000001b3ull; };
  for (const rm46::sim::Segment& s : sim_->segments()) {
    for (int i = 0; i < 4; ++i) eat(uint8_t(s.paddr >> (8 * i)));
    for (int i = 0; i < 4; ++i) eat(uint8_t(s.filesz >> (8 * i)));
    for (uint8_t b : sim_->read(s.paddr, s.filesz)) eat(b);
  }
  return fmt::format("fnv1a64:{:016x}", h);
}

namespace {

constexpr uint64_t kChunk = kBlock;  // arguments a thread takes at a time

struct Shared {
  std::atomic<uint64_t> next{0}, done{0};
  std::vector<char> chunkDone;  // each written by the one thread that took the chunk
  std::atomic<bool> failed{false};
  std::mutex m;
  std::string error;
  uint64_t errorIndex = UINT64_MAX;
  bool badInput = false;
  void fail(uint64_t index, std::string msg, bool bad) {
    std::lock_guard<std::mutex> g(m);
    if (index < errorIndex) {
      errorIndex = index;
      error = std::move(msg);
      badInput = bad;
    }
    failed = true;
  }
};

// Keeps the n slowest of the arguments offered, in any order until sorted().
class SlowList {
 public:
  explicit SlowList(size_t n) : n_(n) {}
  void offer(uint64_t cycles, uint32_t arg) {
    if (n_ == 0 || (v_.size() >= n_ && cycles < floor_)) return;
    v_.push_back(Slow{cycles, arg});
    if (v_.size() >= 2 * n_) trim();
  }
  std::vector<Slow> sorted() {
    trim();
    return v_;
  }
  void take(const std::vector<Slow>& o) {
    for (const Slow& s : o) offer(s.cycles, s.arg);
  }

 private:
  void trim() {
    std::sort(v_.begin(), v_.end());
    if (v_.size() > n_) v_.resize(n_);
    if (n_ && v_.size() == n_) floor_ = v_.back().cycles;
  }
  size_t n_;
  uint64_t floor_ = 0;
  std::vector<Slow> v_;
};

void worker(const Config& c, const Range& r, const RunOptions& o, Shared& sh, Stats& out, std::string* id,
            std::vector<Slow>& slowOut) {
  SlowList slow(o.slowest);
  // Counted here and handed over at the end: the threads' Stats lie side by side, and counting
  // into them directly would share cache lines between threads at every call.
  Stats st;
  struct HandOver {
    Stats& from;
    Stats& to;
    ~HandOver() { to = std::move(from); }
  } handOver{st, out};
  struct SlowHandOver {
    SlowList& from;
    std::vector<Slow>& to;
    ~SlowHandOver() { to = from.sorted(); }
  } slowHandOver{slow, slowOut};
  std::unique_ptr<Caller> caller;
  try {
    caller = std::make_unique<Caller>(c);
    if (id) *id = caller->imageId();
  } catch (const std::exception& e) {  // SweepError and the simulator's own: both bad input
    sh.fail(0, e.what(), true);
    return;
  }
  Judge judge(*c.routine);
  std::vector<uint32_t> args(kChunk);
  std::vector<Caller::Out> outs(kChunk);
  const uint64_t chunks = (r.count + kChunk - 1) / kChunk;
  auto interrupted = [&] { return o.interrupt && o.interrupt->load(std::memory_order_relaxed); };
  while (!sh.failed && !interrupted()) {
    uint64_t k = sh.next.fetch_add(1);
    if (k >= chunks) break;
    uint64_t lo = k * kChunk, hi = std::min(r.count, lo + kChunk);
    // A chunk counts whole or not at all: an interrupted one is dropped, and its arguments are
    // what a partial result lists as missing.
    Stats chunk;
    SlowList chunkSlow(o.slowest);
    // The chunk's calls in one entry of the emulator (a warm chunk is a block: its first call
    // starts from the snapshot's timing state).
    const size_t n = size_t(hi - lo);
    for (size_t j = 0; j < n; ++j) args[j] = uint32_t(r.from + (lo + j) * uint64_t(r.step));
    const size_t made = caller->callMany(args.data(), n, !c.warm, outs.data());
    if (interrupted()) return;
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t arg = args[i - lo];
      const Caller::Out& out = outs[i - lo];
      if (i - lo >= made) {
        sh.fail(i, fmt::format("the call {}(0x{:08X}) {}", c.routine->name, arg, out.message), false);
        return;
      }
      chunk.add(arg, out.cycles, out.instructions, classify(*c.routine, arg));
      judge.add(chunk.accuracy, arg, out.result, out.cos);
      chunkSlow.offer(out.cycles, arg);
      if (o.rows) (*o.rows)[i] = Row{out.result, out.cos, uint32_t(out.cycles)};
    }
    st.combine(chunk);
    slow.take(chunkSlow.sorted());
    sh.chunkDone[k] = 1;
    sh.done += hi - lo;
  }
}

}  // namespace

Stats runSweep(const Config& c, const Range& r, const RunOptions& o, std::string* imageId, std::vector<Slow>* slowest) {
  const uint64_t chunks = (r.count + kChunk - 1) / kChunk;
  unsigned n = unsigned(std::max<uint64_t>(1, std::min<uint64_t>(o.threads, chunks)));
  Shared sh;
  sh.chunkDone.assign(chunks, 0);
  std::vector<Stats> stats(n);
  std::vector<std::vector<Slow>> slow(n);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < n; ++t)
    threads.emplace_back(worker, std::cref(c), std::cref(r), std::cref(o), std::ref(sh), std::ref(stats[t]),
                         t == 0 ? imageId : nullptr, std::ref(slow[t]));
  if (o.progress) {
    auto last = std::chrono::steady_clock::now();
    while (sh.done < r.count && !sh.failed && !(o.interrupt && *o.interrupt)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      auto now = std::chrono::steady_clock::now();
      if (now - last >= std::chrono::seconds(1)) {
        last = now;
        o.progress(sh.done);
      }
    }
  }
  for (auto& t : threads) t.join();
  if (sh.failed) {
    if (sh.badInput) throw SweepError(sh.error);
    throw std::runtime_error(sh.error);
  }
  if (o.missing) {
    o.missing->clear();
    for (uint64_t k = 0; k < chunks; ++k) {
      if (sh.chunkDone[k]) continue;
      const uint64_t lo = k * kChunk, hi = std::min(r.count, lo + kChunk);
      if (!o.missing->empty() && o.missing->back().second == lo) o.missing->back().second = hi;
      else o.missing->emplace_back(lo, hi);
    }
  }
  Stats total;
  for (const Stats& s : stats) total.combine(s);
  if (slowest) {
    SlowList all(o.slowest);
    for (const auto& s : slow) all.take(s);
    *slowest = all.sorted();
  }
  return total;
}

}  // namespace rm46::sweep
