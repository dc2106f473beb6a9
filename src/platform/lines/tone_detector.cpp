// The tone detector as a pipeline of its stages: the front end brings the
// tone down to a base band; with `tone auto` the search finds the tone and
// follows it; the matched detector tells marks from spaces behind its
// squelch; the timing dates each change back to the sender's edge, with the
// weight taken out and pulled toward the sender's grid, and measures the dot
// and the weight that the detection and the front end's band follow.
#include "platform/lines/tone_detector.h"

namespace platform {

namespace {

// Of the marks' spreads the levels the search heard stand apart by: some 3.5
// at -3 dB in 500 Hz, 5 at 0 dB.
constexpr float kWeakStands = 4.5f;

}  // namespace

ToneDetector::ToneDetector(double rate_hz, double tone_hz)
    : front_(rate_hz), matched_(front_.StepRateHz()), timing_(front_.StepRateHz()) {
  FollowDot();
  if (tone_hz > 0) {
    front_.Tune(tone_hz);
    locked_ = true;
  } else {
    search_.emplace(front_.StepRateHz());
    give_up_steps_ = static_cast<std::uint64_t>(kGiveUpS * front_.StepRateHz());
  }
}

void ToneDetector::SearchAgain() {
  if (!search_) return;
  search_.emplace(front_.StepRateHz());
  timing_ = ToneTiming(front_.StepRateHz());
  FollowDot();
  locked_ = mark_ = false;
  edge_ago_s_ = 0;
  quiet_steps_ = 0;
}

void ToneDetector::Step(float x) {
  if (search_) {
    const ToneSearch::Found found = search_->Step(x, ToneHz());
    if (found.kind == ToneSearch::Found::kTrack) front_.Tune(found.hz);
    if (found.kind == ToneSearch::Found::kTake) Take(found);
  }
  if (!locked_) {
    mark_ = false;
    return;
  }
  const std::complex<float> base = front_.Mix(x, matched_.InMark());
  const unsigned events = matched_.Step(base, timing_.DotSteps(), timing_.DotMarkSteps());
  if (events & ToneMatchedDetector::kOpenedInMark) {  // the mark shows from its start
    mark_ = true;
    timing_.Forget();
    HandOver(timing_.LastEdge());
  }
  if (events & ToneMatchedDetector::kShut) {
    timing_.Forget();
    if (mark_) edge_ago_s_ = filter_delay_s_;
    mark_ = false;
  }
  if (events & ToneMatchedDetector::kChanged) Date(matched_.LastChange());
  // The search's memory of the quiet tone would outscore every other: once
  // forgotten, another keyed tone stands out as a rival and is taken.
  if (search_ && ++quiet_steps_ > give_up_steps_) {
    search_->Forget();
    quiet_steps_ = 0;
  }
  if (matched_.InMark()) quiet_steps_ = 0;
}

// A tone taken anew: the detection starts from nothing but the levels the
// search heard.
void ToneDetector::Take(const ToneSearch::Found& found) {
  front_.Tune(found.hz);
  locked_ = true;
  matched_.Restart();
  timing_.Restart();
  mark_ = false;
  matched_.Clear();
  front_.Clear();
  matched_.Prime(found.peak_power, found.floor_power);
  // A weak signal is summed at once over the length the sender as known
  // gives (growing a tenth at a time from half of it, its first seconds are
  // heard through a third of its dot); the sums are empty. A strong one's
  // first character is the sharper for the short sum.
  if (matched_.Stands() < kWeakStands) matched_.Match(timing_.DotSteps(), timing_.DotMarkSteps(), timing_.DotGapSteps(), true);
  quiet_steps_ = 0;
}

// Where the sender's edge of a change was: where the sum crossed, and
// open, where the base band most likely changed near it. A mark of the
// sender's that ended measures the dot and the weight.
void ToneDetector::Date(const ToneMatchedDetector::Change& c) {
  const auto now = static_cast<double>(front_.Steps());
  const double crossed_at = now - matched_.LagSteps(c, c.rise, front_.Band());
  const double edge_at = c.open ? timing_.Refine(c.rise, crossed_at, c.plateau, static_cast<std::int64_t>(front_.Steps()),
                                                 matched_.History(), front_.Band().half_steps, matched_.HoldSteps())
                                : crossed_at;
  const double this_lag = now - edge_at;
  if (c.open && c.measured && !c.rise && c.solid && timing_.Measure(edge_at - timing_.LastEdge())) FollowDot();
  timing_.SetLastEdge(edge_at);
  filter_delay_s_ = front_.FirDelaySeconds() + (this_lag + matched_.LagSteps(c, !c.rise, front_.Band())) / 2 / front_.StepRateHz();
  const bool mark = c.rise && c.open;
  if (mark_ == mark) return;
  mark_ = mark;
  HandOver(edge_at);
}

void ToneDetector::FollowDot() {
  front_.FollowDot(timing_.DotSteps() / front_.StepRateHz());
  matched_.Match(timing_.DotSteps(), timing_.DotMarkSteps(), timing_.DotGapSteps());
}

void ToneDetector::HandOver(double edge_at) {
  const double at = timing_.HandOver(edge_at, mark_, matched_.Stands());
  edge_ago_s_ = front_.FirDelaySeconds() + (static_cast<double>(front_.Steps()) - at) / front_.StepRateHz();
}

}  // namespace platform
