#pragma once
// Exception entry as the core performs it: banked LR and SPSR, mode, masks, ARM state, vector;
// and which exception was taken last, for the stop rules' messages.
#include <cstdint>
#include <optional>
#include <string_view>


namespace rm46::sim {

class Registers;

enum class ExceptionKind : uint8_t { Reset, Undefined, Svc, PrefetchAbort, DataAbort, Irq, Fiq };
std::string_view exceptionName(ExceptionKind k);

struct TakenException {
  ExceptionKind kind;
  uint32_t pc;    // the instruction that caused it
  uint32_t addr;  // faulting address of an abort
  std::string_view cause;  // why, when the kind alone does not say ("alignment fault"), else empty
};

class Exceptions {
 public:
  explicit Exceptions(Registers& regs) : regs_(regs) {}

  // Enters the handler of k for the instruction of `size` bytes at faultPc; returns the vector.
  // cause: a string that outlives the run.
  uint32_t enter(ExceptionKind k, uint32_t faultPc, uint32_t faultAddr, uint32_t size, std::string_view cause = {});

  const std::optional<TakenException>& last() const { return last_; }
  uint64_t taken() const { return taken_; }

 private:
  Registers& regs_;
  std::optional<TakenException> last_;
  uint64_t taken_ = 0;
};

}  // namespace rm46::sim
