// The tone detector behind the audio line sources: turns a receiver's audio
// into the keyed level of a status line. Pure and single-threaded; the line
// sources run it on a thread of their own and hand the tick only the level.
#pragma once

#include <algorithm>
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class ToneDetector {
 public:
  static constexpr double kMinRateHz = 8000, kMaxRateHz = 96000;
  static constexpr double kAutoLowHz = 300, kAutoHighHz = 1200;
  // Of the band-pass at the tone, through which the mixer follows it and
  // the detection hears senders up to 27 WPM (the sum over a dot sets the
  // band the detection hears), and of the wider one that passes a faster
  // sender's dot whole.
  static constexpr double kBandwidthHz = 50, kWideBandHz = 75;
  static constexpr double kBinSpacingHz = 10;  // of the search for `tone auto`
  static constexpr int kBins = static_cast<int>((kAutoHighHz - kAutoLowHz) / kBinSpacingHz) + 1;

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
      if (!Decimate(x, x)) continue;
      Step(x);
      on_step(mark_);
    }
  }
  void Feed(const float* samples, std::size_t count) {
    Feed(samples, count, [](bool) {});
  }

  bool Mark() const { return mark_; }
  // The tone followed, in Hz; 0 while `tone auto` has found none.
  double ToneHz() const { return locked_ ? tone_hz_ : 0; }
  // Steps of the working rate (about 6 to 12 kHz) per second, and steps so far.
  double StepRateHz() const { return step_rate_hz_; }
  std::uint64_t Steps() const { return steps_; }
  // Input samples so far, where step N was taken after input sample
  // (N + 1) * Decimation - 1.
  int Decimation() const { return decimation_; }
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
  double DotSeconds() const { return dot_steps_ / step_rate_hz_; }
  double Weight() const { return 2 * heavy_steps_ / dot_steps_; }

 private:
  bool Decimate(float in, float& out);
  void Step(float x);
  void SearchBlock();
  void Retune(double hz, bool taken = true);
  void FollowTone(std::complex<float> base, std::size_t at);
  struct Biquad {
    float b0, b1, b2, a1, a2;
    std::complex<float> z1, z2;
  };
  using LowPass = std::array<Biquad, 2>;
  static LowPass DesignLowPass(double hz, double rate_hz);
  static std::complex<float> BandPass(LowPass& filter, std::complex<float> z);

  double step_rate_hz_;
  int decimation_ = 1;
  std::uint64_t steps_ = 0;

  // Anti-alias low-pass before decimation: a windowed sinc over a doubled ring.
  std::vector<float> taps_, ring_;
  std::size_t ring_pos_ = 0;
  int phase_ = 0;

  // Mixer to base band and the band-passes as 4-pole low-passes of half their bands.
  double tone_hz_ = 0, taken_hz_ = 0;  // followed, and as taken or given
  bool locked_ = false;
  std::complex<float> turn_{};  // of the base band over turn_steps_, through the marks
  float turn_gain_ = 0;
  int turn_steps_ = 1, turn_every_ = 1, turn_fill_ = 0;
  std::complex<double> oscillator_{1, 0}, rotation_{1, 0};
  LowPass low_pass_{}, follow_pass_{};
  std::vector<std::complex<float>> follow_ring_;  // the narrow base band, for the turn
  std::size_t follow_mask_ = 0;

  // The detection: the base band summed over about a dot (a matched
  // filter for a keyed tone), the decision made a little later against a
  // threshold placed from the mark and space levels and their spreads, and
  // each change dated where the base band most likely changed.
  void Decide(float box, float seen);
  void Squelch(float box, float seen, float spread0);
  void Learn(float middle, float span, float spread0, float spread1, float trust);
  void Measure(double mark_steps);
  void SetDot(double dot_steps);
  double CrossingSteps(bool rise, float level) const;
  double Refine(bool rise, double at, float mark) const;
  void Restart();
  // The band-pass's base band and its sums over the box, sized for the longest element.
  std::vector<std::complex<float>> base_ring_, sum_ring_;
  std::vector<float> box_ring_;
  std::size_t ring_mask_ = 0, ring_pos_env_ = 0;
  std::complex<double> box_sum_{}, smooth_sum_{};
  int box_steps_ = 1, smooth_steps_ = 1, look_steps_ = 1, hold_steps_ = 1, held_ = 0;
  struct Band {
    LowPass filter;
    std::vector<double> rise_sum, fall_sum;  // of its step response
    double half_steps = 0;  // where its step response reaches half
  };
  std::array<Band, 2> bands_{};  // narrow and wide
  std::size_t band_ = 0;  // the one the detection hears through
  double fir_delay_s_ = 0;
  float space_ = 0, space_var_ = 0, mark_level_ = 0, mark_var_ = 0, marks_middle_ = 0;
  float gone_space_ = 0, gone_spread_ = 0;  // the spaces' level and spread when the squelch last shut
  float gone_keep_ = 1;  // of them, per step while shut
  float plateau_ = 1;  // what a long mark reaches, in mark levels above the space
  std::uint64_t level_steps_ = 0, settle_steps_ = 1, shut_steps_ = 0;
  static constexpr int kMiddles = 7;  // the last middles of marks and of spaces
  std::array<float, kMiddles> mark_middles_{}, space_middles_{};
  int mark_middles_seen_ = 0, space_middles_seen_ = 0;
  bool open_ = false, mark_ = false, keyed_ = false;  // the level out, and as told apart
  bool marked_ = false;  // open, a mark that began open has ended
  double edge_ago_s_ = 0, filter_delay_s_ = 0;
  // The last change as heard (in steps) and the one-dot lengths' spread, for the pull toward the grid.
  void HandOver(double edge_at);
  double heard_at_ = 0, unit_var_ = 0;
  bool handed_ = false;
  std::size_t last_change_pos_ = 0;  // of the envelope's ring
  double last_change_at_ = 0;  // the estimated edge of the latest change, in steps
  float changed_threshold_ = 0;  // the threshold at the latest change
  bool measured_gap_ = false;  // the latest change came while open: the element since is the sender's
  // The sender: the dot, a dot's mark and gap, and half the excess of a
  // mark (the weight, taken off each edge); the last marks, of which the
  // first kFirstMarks give a first measure, each of the two groups of dots
  // and dashes at least kLeastGroup of them.
  double dot_steps_ = 1, dot_mark_steps_ = 1, dot_gap_steps_ = 1, heavy_steps_ = 0;
  static constexpr int kMarks = 16, kFirstMarks = 6, kLeastGroup = 3;
  std::array<float, kMarks> marks_{};
  int marks_seen_ = 0, weighed_ = 0;

  // `tone auto`: Goertzel blocks over the search band, per bin the keyed
  // strength (peak less floor of the block powers, smoothed).
  bool searching_;
  int block_len_ = 0, block_fill_ = 0;
  std::array<float, kBins> coeff_{}, s1_{}, s2_{}, bin_peak_{}, bin_floor_{}, score_{}, sorted_{};
  bool bins_primed_ = false;
  int candidate_ = -1, candidate_blocks_ = 0;
  int rival_ = -1, rival_blocks_ = 0;
};

}  // namespace platform
