#pragma once
// Faults the board can be told to have, so that the firmware's own error paths run: each starts at
// a cycle (0: from reset) and stays.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rm46::sim {

class SystemModule;
class Esm;
class Sci;

enum class FaultKind : uint8_t {
  PllNoLock,  // the PLLs never report lock (CSVSTAT)
  OscFail,    // the oscillator has failed (GLBSTAT.OSCFAIL; it and the PLLs not valid)
  EsmGroup3,  // an ESM group-3 error is pending (ESMSR3, ERROR pin low)
  SciStuck,   // the serial transmitters never become ready (FLR.TXRDY stays 0)
};

struct Injection {
  FaultKind kind = FaultKind::PllNoLock;
  uint64_t atCycle = 0;
};

// "NAME" or "NAME@CYCLE", NAME one of faultNames(). Throws std::invalid_argument naming what is
// wrong with the text.
Injection parseInjection(std::string_view text);
std::string_view faultName(FaultKind k);
// The names, comma-separated, for help texts and messages.
std::string faultNames();

void injectFaults(std::span<const Injection> faults, SystemModule& sys, Esm& esm, Sci& lin, Sci& sci);

}  // namespace rm46::sim
