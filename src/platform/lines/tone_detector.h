// The tone detector behind the audio line sources: turns a receiver's audio
// into the keyed level of a status line. Pure and single-threaded; the line
// sources run it on a thread of their own and hand the tick only the level.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <array>
#include <optional>
#include <vector>

#include "platform/lines/tone_front_end.h"
#include "platform/lines/tone_matched_detector.h"
#include "platform/lines/tone_search.h"
#include "platform/lines/tone_timing.h"
#include "platform/lines/tone_trellis.h"

namespace platform {

class ToneDetector {
 public:
  static constexpr double kMinRateHz = 8000, kMaxRateHz = 96000;

  // Tone_hz 0 searches for the tone (`tone auto`). Rate_hz within the bounds
  // above. Every buffer is sized here: Feed never allocates.
  ToneDetector(double rate_hz, double tone_hz);

  // Takes input samples (full scale +-1: one that is not a number counts as
  // 0, a larger one as full scale, so that no sample can throw the filters
  // out for longer than their own memory); On_step(mark) runs once for every
  // step of the working rate, in order, after the step's level is known.
  template <typename OnStep>
  void Feed(const float* samples, std::size_t count, OnStep&& on_step) {
    for (std::size_t i = 0; i < count; ++i) {
      const float in = samples[i];
      float x = in >= -1.0f && in <= 1.0f ? in : in > 1.0f ? 1.0f : in < -1.0f ? -1.0f : 0.0f;  // NaN fails every test
      if (!front_.Decimate(x, x)) continue;
      Step(x);
      on_step(mark_);
    }
  }
  void Feed(const float* samples, std::size_t count) {
    Feed(samples, count, [](bool) {});
  }

  bool Mark() const { return mark_; }
  // The squelch is open: a signal is being followed.
  bool SquelchOpen() const { return locked_ && matched_.Open(); }
  // The tone followed, in Hz; 0 while `tone auto` has found none.
  double ToneHz() const { return locked_ ? front_.ToneHz() : 0; }
  // Steps of the working rate (about 6 to 12 kHz) per second, and steps so far.
  double StepRateHz() const { return front_.StepRateHz(); }
  std::uint64_t Steps() const { return front_.Steps(); }
  // Input samples so far, where step N was taken after input sample
  // (N + 1) * Decimation - 1.
  int Decimation() const { return front_.Decimation(); }
  // For the change of level made in the latest step: how long before it the
  // sender's edge was, the filters' delay with the weight taken back
  // (EdgeAgoSeconds), and the filters' delay alone, the same for both ways.
  // A dating reaches back at most kMostEdgeAgoS (a squelch that opens late
  // in a long key-down shows it from there), so that a level is final once
  // the detector has heard that far beyond it. It may lie a little ahead
  // (negative), where an element is pulled toward the sender's grid.
  static constexpr double kMostEdgeAgoS = 1.0;
  double EdgeAgoSeconds() const { return std::clamp(edge_ago_s_, -kMostEdgeAgoS, kMostEdgeAgoS); }
  double FilterDelaySeconds() const { return filter_delay_s_; }
  // The sender as measured: the dot in seconds, and the weight as the part
  // of a dot by which every mark is longer and every gap shorter than the
  // timing (0 is 50 % weight, +0.25 a heavy sender, -0.25 a light one).
  double DotSeconds() const { return timing_.DotSteps() / front_.StepRateHz(); }
  double Weight() const { return 2 * timing_.HeavySteps() / timing_.DotSteps(); }

  // `tone auto` only: the tone and the sender are forgotten, and the search
  // takes the strongest keyed tone heard from the next step on.
  void SearchAgain();
  // A tone taken that has been silent this long, while another is keyed, is
  // given up for that one.
  static constexpr double kGiveUpS = 20;

 private:
  // A decision of the level: the level, the sender's edge of its latest
  // change (a step of the band-pass's input), and the filters' delay.
  struct Decision {
    bool mark = false;
    double edge_at = 0, filter_delay_s = 0;
  };
  void Step(float x);
  void Take(const ToneSearch::Found& found);
  void Sums(unsigned events);
  void Sequence(std::complex<float> base);
  void Faded(std::complex<float> base);
  void FollowDot();
  void HandOver(double edge_at);

  ToneFrontEnd front_;
  std::optional<ToneSearch> search_;  // with `tone auto`
  ToneMatchedDetector matched_;
  ToneTiming timing_;
  ToneTrellis trellis_;
  // Through a fade: a trellis hearing the base band a while late, so that
  // the amplitude of the marks about its newest step is known from the sums'
  // own marks on both sides of it.
  ToneTrellis fade_trellis_;
  std::vector<std::complex<float>> fade_delay_;
  struct Heard {
    double at = 0, amplitude = 0;  // a mark's middle (a step of the base band) and its amplitude
  };
  static constexpr int kHeard = 16;
  std::array<Heard, kHeard> heard_{};
  int heard_count_ = 0;
  // Of the marks' amplitudes' logarithms: the slow mean, the wander about it
  // and the step from one to the next (squared), and the latest.
  double slow_log_ = 0, wander_ = 0, steps_ = 0, last_log_ = 0;
  Decision sums_, sequence_, faded_;  // the sums' own, the trellis's and the fade trellis's
  const Decision* chosen_ = &sums_;
  double out_edge_ = 0;  // the sender's edge of the latest change of the level out
  double keyed_until_ = 0;  // the chosen decision's marks beginning before it were keyed by another
  bool locked_ = false;  // a tone is given or taken
  bool open_ = false;    // the squelch, as of the latest step
  bool fading_ = false, strong_ = false;  // the sums decide
  bool primed_by_search_ = false;  // the trellis's levels are the search's, not yet the sums'
  double trellis_mark_at_ = -1;    // where the trellis's mark under way began, while open
  std::uint64_t quiet_steps_ = 0, give_up_steps_ = 0;  // since the tone followed was last in a mark
  bool mark_ = false;    // the level out
  double edge_ago_s_ = 0, filter_delay_s_ = 0;
};

}  // namespace platform
