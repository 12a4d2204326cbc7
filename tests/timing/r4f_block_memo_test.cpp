// The r4f model's block memo: a body applied from it leaves the state the body run instruction by
// instruction leaves, and entry states or accesses the model would time differently never share an
// entry.
#include <gtest/gtest.h>

#include <vector>

#include "timing/r4f/block_memo.hpp"
#include "timing/r4f/r4f_model.hpp"

namespace {

using namespace rm46::timing;
using r4f::BodyMemo;
using r4f::R4fModel;

struct NoCpu final : CpuView {  // the bodies read neither registers nor flags
  uint32_t reg(unsigned) const override { return 0; }
  uint32_t cpsr() const override { return 0x1F; }
  uint32_t fpscr() const override { return 0; }
};

constexpr uint32_t kCode = 0x08001000, kData = 0x08002000;

struct Step {
  uint32_t raw;
  std::vector<MemAccess> acc;
};

// ARM instructions one after the other from pc, each with its accesses; the last ends when flow
// goes to next.
void runEach(R4fModel& m, uint32_t pc, const std::vector<Step>& steps) {
  NoCpu cpu;
  for (const Step& s : steps) {
    m.begin(Fetch{pc, s.raw, 4, false}, cpu);
    pc += 4;
    m.end(s.acc.data(), unsigned(s.acc.size()), pc);
  }
}

// ldr r2, [r1]; add r3, r3, r2; str r3, [r1, #4] at kCode, r1 = base.
struct Body {
  uint32_t load, store;
  std::vector<Step> steps() const {
    return {{0xE5912000, {{load, 4, false}}}, {0xE0833002, {}}, {0xE5813004, {{store, 4, true}}}};
  }
  std::vector<r4f::BlockAccess> accesses() const {
    return {{0, false, {load, 4, false}}, {2, false, {store, 4, true}}};
  }
};

// What runs before the body: instructions at kCode - 4 * n, then idle cycles.
struct Before {
  std::vector<Step> steps;
  uint64_t idle = 0;
};

void prepare(R4fModel& m, const Before& b) {
  runEach(m, kCode - 4 * uint32_t(b.steps.size()), b.steps);
  m.advance(b.idle);
}

struct Memo {
  R4fModel model;
  BodyMemo memo{model};
};

BodyMemo::Body shaped(const Body& body) {
  Memo m;
  BodyMemo::Body b;
  std::vector<Fetch> f;
  for (unsigned i = 0; i < 3; ++i) f.push_back(Fetch{kCode + 4 * i, body.steps()[i].raw, 4, false});
  m.memo.shape(b, f.data(), 3);
  b.groups = {{0, 0, 1}, {2, 1, 1}};
  return b;
}

const BodyMemo::Entry* find(Memo& m, const BodyMemo::Body& b, const Body& body) {
  const auto acc = body.accesses();
  return m.memo.find(b, kCode, 3, acc.data(), unsigned(acc.size()));
}

// The state after the body, run instruction by instruction from `before`, as canonical() sees it.
std::vector<int64_t> byInstruction(const Before& before, const Body& body) {
  Memo m;
  prepare(m.model, before);
  const int64_t origin = int64_t(m.model.now());
  runEach(m.model, kCode, body.steps());
  return m.memo.canonical(origin);
}

// Runs the body from `before` instruction by instruction and keeps it in b.
void record(BodyMemo::Body& b, const Before& before, const Body& body) {
  Memo m;
  prepare(m.model, before);
  ASSERT_EQ(find(m, b, body), nullptr);
  runEach(m.model, kCode, body.steps());
  m.memo.record(b);
}

// The body from the memo: the entry found for `before`, applied.
std::vector<int64_t> fromMemo(const BodyMemo::Body& b, const Before& before, const Body& body) {
  Memo m;
  prepare(m.model, before);
  const BodyMemo::Entry* e = find(m, b, body);
  if (!e) return {};
  const int64_t origin = m.memo.origin();
  m.memo.apply(b, *e);
  return m.memo.canonical(origin);
}

const Body kPlain{kData, kData + 4};

TEST(BlockMemo, AppliedBodyLeavesTheStateTheInstructionsLeave) {
  const Before cases[] = {
      {{}, 0},
      {{{0xE5901000, {{kData + 0x100, 4, false}}}}, 0},         // ldr r1, [r0]: the body's base just loaded
      {{{0xE3A05000, {}}, {0xE2833001, {}}}, 0},                // mov r5, #0; add r3, r3, #1: r3 in flight
      {{{0xE2833001, {}}}, 300},                                 // r3 written 300 cycles before
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    BodyMemo::Body b = shaped(kPlain);
    record(b, cases[i], kPlain);
    const std::vector<int64_t> memo = fromMemo(b, cases[i], kPlain);
    ASSERT_FALSE(memo.empty()) << "the same entry state did not find its entry";
    EXPECT_EQ(memo, byInstruction(cases[i], kPlain));
  }
}

// Two entry states (or the accesses of two runs) the model times differently: the second does not
// find the first's entry, and each then finds its own.
TEST(BlockMemo, WhatTheModelTimesApartIsKeyedApart) {
  const Step storeByte{0xE5C76000, {{kData, 1, true}}};  // strb r6, [r7]: a 64-bit word written in part
  const struct {
    const char* what;
    Before a, b;
    Body bodyA, bodyB;
  } cases[] = {
      {"the base loaded just before", {{{0xE3A05000, {}}}, 0}, {{{0xE5901000, {{kData + 0x100, 4, false}}}}, 0},
       kPlain, kPlain},
      {"an addend in flight", {{{0xE3A05000, {}}}, 0}, {{{0xE2833001, {}}}, 0}, kPlain, kPlain},
      {"a load of the word the store before left in part", {{storeByte}, 0}, {{storeByte}, 0}, kPlain,
       Body{kData + 0x40, kData + 0x44}},
      {"a load across 64-bit words", {}, {}, kPlain, Body{kData + 6, kData + 4}},
      {"a load from flash", {}, {}, kPlain, Body{0x00000100, kData + 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(byInstruction(c.a, c.bodyA), byInstruction(c.b, c.bodyB)) << "the case times both alike";
    BodyMemo::Body b = shaped(kPlain);
    record(b, c.a, c.bodyA);
    record(b, c.b, c.bodyB);  // asserts that b's entry state does not find a's
    EXPECT_EQ(fromMemo(b, c.a, c.bodyA), byInstruction(c.a, c.bodyA));
    EXPECT_EQ(fromMemo(b, c.b, c.bodyB), byInstruction(c.b, c.bodyB));
  }
}

// Results further back than the horizon are alike: one entry serves both, and gives each the
// state its instructions leave.
TEST(BlockMemo, TheFarPastSharesAnEntry) {
  const std::vector<Step> steps{{0xE2833001, {}}, {0xE3A05000, {}}};  // add r3, r3, #1; mov r5, #0
  const Before early{steps, 5000}, earlier{steps, 9000};
  BodyMemo::Body b = shaped(kPlain);
  record(b, early, kPlain);
  EXPECT_EQ(fromMemo(b, earlier, kPlain), byInstruction(earlier, kPlain));
  EXPECT_EQ(b.entries.size(), 1u);
}

}  // namespace
