/*
 * Turns fault requests written as text into injections and hands them to the peripheral models.
 * One table pairs each kind with its name and serves parsing, name lookup and the list shown in
 * error messages. Parsing touches no module; injectFaults then passes each start cycle to the
 * module concerned.
 */
#include "peripherals/faults.hpp"

#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

#include "peripherals/esm.hpp"
#include "peripherals/sci.hpp"
#include "peripherals/system.hpp"

namespace rm46::sim {

namespace {
struct Named {
  FaultKind kind;
  std::string_view name;
};
// A kind without an entry here cannot be parsed, and faultName gives "?" for it.
constexpr Named kFaults[] = {
    {FaultKind::PllNoLock, "pll-no-lock"},
    {FaultKind::OscFail, "osc-fail"},
    {FaultKind::EsmGroup3, "esm-group3"},
    {FaultKind::SciStuck, "sci-stuck"},
};
}  // namespace

std::string_view faultName(FaultKind k) {
  for (const Named& f : kFaults)
    if (f.kind == k) return f.name;
  return "?";
}

std::string faultNames() {
  std::string s;
  for (const Named& f : kFaults) s += (s.empty() ? "" : ", ") + std::string(f.name);
  return s;
}

// "osc-fail@1200" splits into the name and cycle 1200; without an '@' the name is the whole text
// and atCycle stays 0.
Injection parseInjection(std::string_view text) {
  size_t at = text.find('@');
  std::string_view name = text.substr(0, at);
  const Named* known = nullptr;
  for (const Named& f : kFaults)
    if (f.name == name) known = &f;
  if (!known)
    throw std::invalid_argument(fmt::format("unknown fault \"{}\" (known: {})", name, faultNames()));
  Injection inj;
  inj.kind = known->kind;
  if (at != std::string_view::npos) {
    std::string_view cycle = text.substr(at + 1);
    const char* end = cycle.data() + cycle.size();
    auto [p, ec] = std::from_chars(cycle.data(), end, inj.atCycle);
    // from_chars stops at the first non-digit, so "12x" fails on p != end; a sign, a leading space
    // or a value beyond 64 bits fails too.
    if (cycle.empty() || ec != std::errc() || p != end)
      throw std::invalid_argument(
          fmt::format("fault \"{}\": start cycle \"{}\" is not a whole number of cycles", name, cycle));
  }
  return inj;
}

void injectFaults(std::span<const Injection> faults, SystemModule& sys, Esm& esm, Sci& lin, Sci& sci) {
  for (const Injection& f : faults) {
    switch (f.kind) {
      case FaultKind::PllNoLock: sys.injectPllNoLock(f.atCycle); break;
      case FaultKind::OscFail: sys.injectOscFail(f.atCycle); break;
      case FaultKind::EsmGroup3: esm.injectGroup3(f.atCycle); break;
      case FaultKind::SciStuck:
        lin.injectStuck(f.atCycle);
        sci.injectStuck(f.atCycle);
        break;
    }
  }
}

}  // namespace rm46::sim
