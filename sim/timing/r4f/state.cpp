// The model's state as a copy, for calls that all start from one state (the sweep's cold calls).
// The decoder and the decode cache are left out: the cache is checked against the instruction bits
// at every use, so whichever entries it holds give the same timing.
#include <stdexcept>

#include "timing/r4f/r4f_model.hpp"

namespace rm46::timing::r4f {

std::unique_ptr<TimingModel> R4fModel::saveState() const {
  if (cur_) throw std::logic_error("r4f model: state saved with an instruction in flight");
  auto copy = std::make_unique<R4fModel>();
  copy->restoreState(*this);
  return copy;
}

void R4fModel::restoreState(const TimingModel& saved) {
  const auto* sp = dynamic_cast<const R4fModel*>(&saved);
  if (!sp) throw std::logic_error("r4f model: restoring a state saved by another model");
  const R4fModel& s = *sp;
  predictor_ = s.predictor_;
  regs_ = s.regs_;
  flagsCond_ = s.flagsCond_;
  flagsCondMul_ = s.flagsCondMul_;
  flagsWaw_ = s.flagsWaw_;
  frontier_ = s.frontier_;
  now_ = s.now_;
  cur_ = nullptr;
  issue_ = s.issue_;
  issueStall_ = s.issueStall_;
  issueCause_ = s.issueCause_;
  issueReg_ = s.issueReg_;
  cond_ = s.cond_;
  passedKnown_ = s.passedKnown_;
  passed_ = s.passed_;
  setsFlags_ = s.setsFlags_;
  dual_ = s.dual_;
  itSkip_ = s.itSkip_;
  frontierBase_ = s.frontierBase_;
  divLatency_ = s.divLatency_;
  prev_ = s.prev_;
  haveSeq_ = s.haveSeq_;
  jumped_ = s.jumped_;
  seqPc_ = s.seqPc_;
  divFree_ = s.divFree_;
  divBubble_ = s.divBubble_;
  fpDone_ = s.fpDone_;
  std::copy(std::begin(s.mulWidth_), std::end(s.mulWidth_), mulWidth_);
  itState_ = s.itState_;
  dualIssue_ = s.dualIssue_;
  fetchValid_ = s.fetchValid_;
  fetchLine_ = s.fetchLine_;
  recordFrom_ = s.recordFrom_;
  lineReady_ = s.lineReady_;
  linesSinceRedirect_ = s.linesSinceRedirect_;
  std::copy(std::begin(s.lineIssue_), std::end(s.lineIssue_), lineIssue_);
  portFrom_ = s.portFrom_;
  portUntil_ = s.portUntil_;
  flashAccess_ = s.flashAccess_;
  flashSeq_ = s.flashSeq_;
  std::copy(std::begin(s.rmwWords_), std::end(s.rmwWords_), rmwWords_);
  nRmw_ = s.nRmw_;
  raw_ = s.raw_;
  lastValid_ = false;
  stats_ = s.stats_;
  // A critical path in progress is not carried over: the copy tracks none.
  cpActive_ = false;
  nCpWrites_ = 0;
  nTaint_ = 0;
}

}  // namespace rm46::timing::r4f
