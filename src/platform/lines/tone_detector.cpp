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
// one to the next as a fade begins and as it has ended.
constexpr double kFadeOn = 4, kFadeOff = 2.5, kWanderGain = 0.1;
constexpr double kLeastStep = 0.1;  // of the logarithm: a strong signal's marks may step less
// Through a fade: how late the fade trellis hears, and the part of the
// amplitude of the marks about its newest step it takes; a mark's ends are
// left out of its amplitude by kTrimDots.
constexpr double kFadeDelayS = 0.45, kFadeAmplitude = 0.9, kTrimDots = 0.2;
// With `tone auto`: the search hearing the tone keyed in this part of its
// blocks keeps the squelch open; not hearing it for kUnheardS, nothing is keyed.
constexpr float kKeptOpenPart = 0.01f;
constexpr double kUnheardS = 10;
constexpr int kSettledMarks = 16;  // marks measured before the trellis holds the lengths to the grid
// The trellis's energy per dot over the noise above which the signal is
// strong, and below which it is weak again.
constexpr double kStrongOn = 80, kStrongOff = 30;

}  // namespace

ToneDetector::ToneDetector(double rate_hz, double tone_hz)
    : front_(rate_hz),
      matched_(front_.StepRateHz()),
      timing_(front_.StepRateHz()),
      trellis_(front_.StepRateHz()),
      fade_trellis_(front_.StepRateHz()),
      fade_delay_(static_cast<std::size_t>(kFadeDelayS * front_.StepRateHz()) + 1) {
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
  fade_trellis_.Restart();
  sums_ = sequence_ = faded_ = {};
  chosen_ = &sums_;
  heard_count_ = 0;
  wander_ = steps_ = 0;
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
  // With `tone auto` the search still hearing the tone keyed keeps the
  // squelch open: a weak signal's mark level may sink close to the noise.
  matched_.KeepOpen(search_ && search_->HeardPart() > kKeptOpenPart);
  const std::complex<float> base = front_.Mix(x, matched_.InMark());
  const unsigned events = matched_.Step(base, timing_.DotSteps(), timing_.DotMarkSteps());
  const bool was_open = open_;
  open_ = matched_.Open();
  Sums(events);
  Sequence(base);
  Faded(base);
  // The sums' own decision for a strong signal (as plain either way, and
  // sharper in time); for a weak one the trellis, through a fade the fade
  // trellis. The marks wandering about their mean tell a fade; the
  // trellis's energy per dot a strong signal, strong even some two of the
  // wander's spreads below the marks' mean (a fade's bottom).
  const double wander = wander_ / std::max(steps_, kLeastStep * kLeastStep), snr = trellis_.DotSnr() * std::exp(-4 * std::sqrt(wander_));
  if (open_ && !was_open) {
    // The levels the squelch opened on tell a strong signal at once (the
    // search's floor holds some of the marks' ramps: how far they stand
    // apart tells it better).
    strong_ = snr > kStrongOn || matched_.Stands() >= kWeakStands;
    fading_ = false;
  } else if (open_ && timing_.Weighed() >= kSettledMarks) {
    // The wander and the trellis's levels settle over the first marks.
    if (wander > kFadeOn) fading_ = true;
    if (wander < kFadeOff) fading_ = false;
    if (snr > kStrongOn) strong_ = true;
    if (snr < kStrongOff) strong_ = false;
  }
  const Decision* wanted = strong_ ? &sums_ : fading_ ? &faded_ : &sequence_;
  // Another decision takes over only in a gap of both. One that hears later
  // than the one it takes over from keys nothing that began before the
  // latest change out (the other keyed it already); one that hears earlier
  // only once the later one's decisions have passed all its own changes (so
  // that none of them is lost).
  const double dot = timing_.DotSteps(), now = static_cast<double>(front_.Steps()), rate = front_.StepRateHz();
  if (wanted != chosen_) {
    const double late = chosen_->filter_delay_s * rate, wanted_late = wanted->filter_delay_s * rate;
    if (!open_ || !was_open) {
      chosen_ = wanted;  // nothing is out yet
    } else if (!mark_ && !wanted->mark) {
      if (wanted_late >= late) {
        chosen_ = wanted;
        keyed_until_ = out_edge_ + dot / 2;
      } else if (now - late > std::max(wanted->edge_at, out_edge_) + dot / 2) {
        chosen_ = wanted;
      }
    }
  }
  // With `tone auto` a tone the search has long stopped hearing keyed is the
  // noise's, whatever a squelch opened on it takes for marks.
  const bool chosen_mark = chosen_->mark && chosen_->edge_at >= keyed_until_ && (!search_ || search_->HeardWithin(kUnheardS));
  if (was_open && !open_) timing_.Forget();
  if (chosen_mark != mark_) {
    mark_ = chosen_mark;
    filter_delay_s_ = chosen_->filter_delay_s;
    if (!open_) {
      edge_ago_s_ = filter_delay_s_;
    } else {
      // Opened in a mark, it shows from its start; the grid starts again.
      if (!was_open) timing_.Forget();
      HandOver(chosen_->edge_at);
    }
    out_edge_ = now - edge_ago_s_ * front_.StepRateHz();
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
    if (c.open && !c.rise) {
      // A mark's amplitude, as the fade trellis will want it about its middle.
      const double half = front_.Band().half_steps, trim = kTrimDots * timing_.DotSteps();
      const double from = timing_.LastEdge() + half + trim, to = edge_at + half - trim;
      const double amplitude = trellis_.AmplitudeBetween(from, to, matched_.NoiseVar());
      if (amplitude > 0) {
        heard_[static_cast<std::size_t>(heard_count_++ % kHeard)] = {(from + to) / 2, amplitude};
        // A fade: the marks' amplitudes wander about their slow mean further
        // than they step from one to the next.
        const double log_amplitude = std::log(amplitude);
        if (heard_count_ == 1) slow_log_ = last_log_ = log_amplitude;
        const double gain = std::max(1.0 / heard_count_, kWanderGain);
        slow_log_ += gain * (log_amplitude - slow_log_);
        wander_ += gain * ((log_amplitude - slow_log_) * (log_amplitude - slow_log_) - wander_);
        steps_ += gain * ((log_amplitude - last_log_) * (log_amplitude - last_log_) / 2 - steps_);
        last_log_ = log_amplitude;
      }
    }
    if (c.open && c.measured && !c.rise && c.solid) {
      const bool coarse = timing_.Measure(edge_at - timing_.LastEdge());
      if ((chosen_ == &faded_ && timing_.MeasureFine(edge_at - timing_.LastEdge())) || coarse) FollowDot();
    }
    timing_.SetLastEdge(edge_at);
    sums_.filter_delay_s = front_.FirDelaySeconds() + (now - edge_at + matched_.LagSteps(c, !c.rise, front_.Band())) / 2 / front_.StepRateHz();
    sums_.mark = c.rise && c.open;
    sums_.edge_at = edge_at;
  }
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
    } else if (chosen_ == &sequence_ && open_ && trellis_mark_at_ >= 0 && timing_.MeasureFine(trellis_.Edge() - trellis_mark_at_)) {
      FollowDot();
    }
  }
  const bool mark = open_ && trellis_.Mark();
  if (mark == sequence_.mark) return;
  sequence_.mark = mark;
  // Opened in a trellis's mark, it shows from where the lag stands.
  sequence_.edge_at = (changed ? trellis_.Edge() : static_cast<double>(front_.Steps()) - trellis_.LagSteps()) - half;
}

// The fade trellis's decision: it hears the base band kFadeDelayS late, at
// the amplitude of the sums' marks on both sides of its newest step
// (between the two nearest, a little less: one a little high would lose a
// weak mark), with the noise the sums measure.
void ToneDetector::Faded(std::complex<float> base) {
  const auto steps = static_cast<std::int64_t>(front_.Steps()), delay = static_cast<std::int64_t>(fade_delay_.size()) - 1;
  fade_delay_[static_cast<std::size_t>(steps % (delay + 1))] = base;
  const std::complex<float> heard = fade_delay_[static_cast<std::size_t>((steps + 1) % (delay + 1))];
  const auto at = static_cast<double>(steps - delay);
  double amplitude = matched_.MarkAmplitude();
  if (heard_count_ > 0) {
    const Heard* before = nullptr;
    const Heard* after = nullptr;
    for (int k = 0; k < std::min(heard_count_, kHeard); ++k) {
      const Heard& h = heard_[static_cast<std::size_t>((heard_count_ - 1 - k) % kHeard)];
      if (h.at <= at) {
        before = &h;
        break;
      }
      after = &h;
    }
    amplitude = before ? before->amplitude : after->amplitude;
    if (before && after) amplitude += (at - before->at) / std::max(after->at - before->at, 1.0) * (after->amplitude - before->amplitude);
    amplitude *= kFadeAmplitude;
  }
  fade_trellis_.Prime(open_ ? amplitude : matched_.MarkAmplitude(), matched_.NoiseVar(), true);
  const bool changed = fade_trellis_.Step(heard, steps - delay);
  const double half = front_.Band().half_steps;
  faded_.filter_delay_s = front_.FirDelaySeconds() + (fade_trellis_.LagSteps() + half + static_cast<double>(delay)) / front_.StepRateHz();
  const bool mark = open_ && fade_trellis_.Mark();
  if (mark == faded_.mark) return;
  faded_.mark = mark;
  faded_.edge_at = (changed ? fade_trellis_.Edge() : at - fade_trellis_.LagSteps()) - half;
}

// A tone taken anew: the detection starts from nothing but the levels the
// search heard.
void ToneDetector::Take(const ToneSearch::Found& found) {
  front_.Tune(found.hz);
  locked_ = true;
  matched_.Restart();
  timing_.Restart();
  mark_ = false;
  sums_ = sequence_ = faded_ = {};
  chosen_ = &sums_;
  heard_count_ = 0;
  wander_ = steps_ = 0;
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
  fade_trellis_.Restart();
  primed_by_search_ = true;
  quiet_steps_ = 0;
}

void ToneDetector::FollowDot() {
  front_.FollowDot(timing_.DotSteps() / front_.StepRateHz());
  trellis_.Follow(timing_.DotSteps(), timing_.DotMarkSteps(), timing_.Weighed() >= kSettledMarks);
  fade_trellis_.Follow(timing_.DotSteps(), timing_.DotMarkSteps(), timing_.Weighed() >= kSettledMarks);
  matched_.Match(timing_.DotSteps(), timing_.DotMarkSteps(), timing_.DotGapSteps());
}

void ToneDetector::HandOver(double edge_at) {
  const double at = timing_.HandOver(edge_at, mark_, matched_.Stands());
  edge_ago_s_ = front_.FirDelaySeconds() + (static_cast<double>(front_.Steps()) - at) / front_.StepRateHz();
}

}  // namespace platform
