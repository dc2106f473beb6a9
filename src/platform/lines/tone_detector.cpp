// The tone detector as a pipeline of its stages: the front end brings the
// tone down to a base band; with `tone auto` the search finds the tone and
// follows it; the matched detector tells marks from spaces behind its
// squelch, and the trellis finds the elements a weak steady sender most
// likely keyed; the timing dates each change back to the sender's edge, with
// the weight taken out and pulled toward the sender's grid, and measures the
// dot and the weight that the detection and the front end's band follow.
#include "platform/lines/tone_detector.h"

namespace platform {

namespace {

// Of the marks' spreads the levels the search heard stand apart by: some 3.5
// at -3 dB in 500 Hz, 5 at 0 dB.
constexpr float kWeakStands = 4.5f;
// The marks wander about their slow mean by these many of their spreads from
// one to the next as a fade begins and as it has ended; the decision is
// chosen afresh after this many dots of a gap.
constexpr double kFadeOn = 4, kFadeOff = 2.5, kQuietDots = 2;
constexpr int kSettledMarks = 16;  // marks measured before the trellis holds the lengths to the grid
// The trellis's energy per dot over the noise above which the signal is
// strong, and below which it is weak again.
constexpr double kStrongOn = 80, kStrongOff = 50;

}  // namespace

ToneDetector::ToneDetector(double rate_hz, double tone_hz)
    : front_(rate_hz), matched_(front_.StepRateHz()), timing_(front_.StepRateHz()), trellis_(front_.StepRateHz()) {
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
  trellis_.Restart();
  sums_ = sequence_ = {};
  locked_ = mark_ = open_ = fading_ = strong_ = false;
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
  const bool was_open = open_;
  open_ = matched_.Open();
  Sums(events);
  Sequence(base);
  // The trellis for a weak steady signal; the sums' own decision for a
  // strong one (as plain either way, and sharper in time) and through a fade
  // (their mark level follows the marks one by one, the trellis's amplitude
  // more slowly). Chosen afresh only while both have heard a gap for a
  // while, so that no element is cut.
  const double wander = matched_.Wander(), snr = trellis_.DotSnr();
  const auto quiet = static_cast<std::uint64_t>(kQuietDots * timing_.DotSteps());
  if (open_ && !was_open) {
    // The levels the squelch opened on tell a strong signal at once.
    strong_ = snr > kStrongOn;
    fading_ = false;
  } else if (open_ && !sums_.mark && !sequence_.mark && front_.Steps() - std::max(sums_.since, sequence_.since) > quiet) {
    if (wander > kFadeOn) fading_ = true;
    if (wander < kFadeOff) fading_ = false;
    if (snr > kStrongOn) strong_ = true;
    if (snr < kStrongOff) strong_ = false;
  }
  const bool sums = fading_ || strong_;
  const Decision& chosen = sums ? sums_ : sequence_;
  if (was_open && !open_) timing_.Forget();
  if (chosen.mark != mark_) {
    mark_ = chosen.mark;
    filter_delay_s_ = chosen.filter_delay_s;
    if (!open_) {
      edge_ago_s_ = filter_delay_s_;
    } else {
      // Opened in a mark, it shows from its start; the grid starts again.
      if (!was_open) timing_.Forget();
      HandOver(chosen.edge_at);
    }
  }
  // The search's memory of the quiet tone would outscore every other: once
  // forgotten, another keyed tone stands out as a rival and is taken.
  if (search_ && ++quiet_steps_ > give_up_steps_) {
    search_->Forget();
    quiet_steps_ = 0;
  }
  if (matched_.InMark()) quiet_steps_ = 0;
}

// The sums' decision: their level as told apart, each change dated where
// the base band most likely changed; a mark it heard measures the sender
// coarsely (and, through a fade, finely too).
void ToneDetector::Sums(unsigned events) {
  const bool was = sums_.mark;
  if (events & ToneMatchedDetector::kOpenedInMark) {
    sums_.mark = true;
    sums_.edge_at = timing_.LastEdge();
  }
  if (events & ToneMatchedDetector::kShut) sums_.mark = false;
  if (events & ToneMatchedDetector::kChanged) {
    const ToneMatchedDetector::Change& c = matched_.LastChange();
    const auto now = static_cast<double>(front_.Steps());
    const double crossed_at = now - matched_.LagSteps(c, c.rise, front_.Band());
    const double edge_at = c.open ? timing_.Refine(c.rise, crossed_at, c.plateau, static_cast<std::int64_t>(front_.Steps()),
                                                   matched_.History(), front_.Band().half_steps, matched_.HoldSteps())
                                  : crossed_at;
    if (c.open && c.measured && !c.rise && c.solid) {
      const bool coarse = timing_.Measure(edge_at - timing_.LastEdge());
      if ((fading_ && timing_.MeasureFine(edge_at - timing_.LastEdge())) || coarse) FollowDot();
    }
    timing_.SetLastEdge(edge_at);
    sums_.filter_delay_s = front_.FirDelaySeconds() + (now - edge_at + matched_.LagSteps(c, !c.rise, front_.Band())) / 2 / front_.StepRateHz();
    sums_.mark = c.rise && c.open;
    sums_.edge_at = edge_at;
  }
  if (sums_.mark != was) sums_.since = front_.Steps();
}

// The trellis's decision: it hears on while the squelch is shut, with the
// levels of the sums (the marks it would hear are the noise's), so that it
// holds the lag's elements when the squelch opens; open, its marks measure
// the dot finely.
void ToneDetector::Sequence(std::complex<float> base) {
  if (!open_) primed_by_search_ = false;
  if (!primed_by_search_) trellis_.Prime(matched_.MarkAmplitude(), matched_.NoiseVar(), !open_);
  const bool changed = trellis_.Step(base, static_cast<std::int64_t>(front_.Steps()));
  const double half = front_.Band().half_steps;
  sequence_.filter_delay_s = front_.FirDelaySeconds() + (trellis_.LagSteps() + half) / front_.StepRateHz();
  if (changed) {
    if (trellis_.Mark()) {
      trellis_mark_at_ = open_ ? trellis_.Edge() : -1;
    } else if (!fading_ && open_ && trellis_mark_at_ >= 0 && timing_.MeasureFine(trellis_.Edge() - trellis_mark_at_)) {
      FollowDot();
    }
  }
  const bool mark = open_ && trellis_.Mark();
  if (mark == sequence_.mark) return;
  sequence_.mark = mark;
  // Opened in a trellis's mark, it shows from where the lag stands.
  sequence_.edge_at = (changed ? trellis_.Edge() : static_cast<double>(front_.Steps()) - trellis_.LagSteps()) - half;
  sequence_.since = front_.Steps();
}

// A tone taken anew: the detection starts from nothing but the levels the
// search heard.
void ToneDetector::Take(const ToneSearch::Found& found) {
  front_.Tune(found.hz);
  locked_ = true;
  matched_.Restart();
  timing_.Restart();
  mark_ = false;
  sums_ = sequence_ = {};
  matched_.Clear();
  front_.Clear();
  matched_.Prime(found.peak_power, found.floor_power);
  // A weak signal is summed at once over the length the sender as known
  // gives (growing a tenth at a time from half of it, its first seconds are
  // heard through a third of its dot); the sums are empty. A strong one's
  // first character is the sharper for the short sum.
  if (matched_.Stands() < kWeakStands) matched_.Match(timing_.DotSteps(), timing_.DotMarkSteps(), timing_.DotGapSteps(), true);
  // A block's power is the tone's amplitude squared over 4, the noise's
  // variance per step over the block's length; the base band is twice the mixed.
  const double block_steps = ToneSearch::kBlockS * front_.StepRateHz();
  trellis_.Prime(2 * std::sqrt(std::max(found.peak_power - found.floor_power, 0.0f)), 4 * block_steps * found.floor_power, false);
  trellis_.Restart();
  strong_ = trellis_.DotSnr() > kStrongOn;
  primed_by_search_ = true;
  quiet_steps_ = 0;
}

void ToneDetector::FollowDot() {
  front_.FollowDot(timing_.DotSteps() / front_.StepRateHz());
  trellis_.Follow(timing_.DotSteps(), timing_.DotMarkSteps(), timing_.Weighed() >= kSettledMarks);
  matched_.Match(timing_.DotSteps(), timing_.DotMarkSteps(), timing_.DotGapSteps());
}

void ToneDetector::HandOver(double edge_at) {
  const double at = timing_.HandOver(edge_at, mark_, matched_.Stands());
  edge_ago_s_ = front_.FirDelaySeconds() + (static_cast<double>(front_.Steps()) - at) / front_.StepRateHz();
}

}  // namespace platform
