#include "report/brackets.hpp"

namespace rm46::sim {

void BracketRecorder::counterRead(uint32_t v, uint32_t pc, uint32_t lr) {
  if (!open_) {
    open_ = true;
    current_ = Bracket{};
    current_.first = v;
    current_.firstPc = pc;
    current_.firstLr = lr;
    flash_ = false;
    return;
  }
  current_.second = v;
  current_.secondPc = pc;
  current_.secondLr = lr;
  current_.cycles = v - current_.first;
  current_.flashTouched = flash_;
  current_.firstFlashAddr = flash_ ? flashAddr_ : 0;
  current_.flashFetch = flash_ && flashFetch_;
  brackets_.push_back(current_);
  open_ = false;
}

}  // namespace rm46::sim
