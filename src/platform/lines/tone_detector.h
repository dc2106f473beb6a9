// The tone detector behind the audio line sources: turns a receiver's audio
// into the keyed level of a status line. Pure and single-threaded; the line
// sources run it on a thread of their own and hand the tick only the level.
#pragma once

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
  static constexpr double kBandwidthHz = 50;  // of the band-pass at the tone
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
  // From a tone's edge (the middle of its rise or fall) to the level's change,
  // for a clean signal: the filters' delay to the switching threshold.
  double DelaySeconds(bool rise) const { return rise ? rise_delay_s_ : fall_delay_s_; }

 private:
  bool Decimate(float in, float& out);
  void Step(float x);
  void SearchBlock();
  void Retune(double hz);
  std::complex<float> BandPass(std::complex<float> z);

  double rate_hz_, step_rate_hz_;
  int decimation_ = 1;
  double rise_delay_s_ = 0, fall_delay_s_ = 0;
  std::uint64_t steps_ = 0;

  // Anti-alias low-pass before decimation: a windowed sinc over a doubled ring.
  std::vector<float> taps_, ring_;
  std::size_t ring_pos_ = 0;
  int phase_ = 0;

  // Mixer to base band and the band-pass as a 4-pole low-pass of +-25 Hz.
  double tone_hz_ = 0;
  bool locked_ = false;
  std::complex<double> oscillator_{1, 0}, rotation_{1, 0};
  struct Biquad {
    float b0, b1, b2, a1, a2;
    std::complex<float> z1, z2;
  };
  std::array<Biquad, 2> low_pass_{};

  // Envelope statistics and the decision.
  float smooth_ = 0, smooth_coeff_ = 0;
  float peak_ = 0, floor_ = 0;
  int held_ = 0, hold_steps_ = 1;
  int envelope_steps_ = 0, floor_steps_ = 1;
  static constexpr int kMaxLookSteps = 256;
  std::array<float, kMaxLookSteps> look_{};
  int look_steps_ = 1, look_pos_ = 0;
  bool primed_ = false;
  bool mark_ = false;
  float peak_attack_, peak_decay_, floor_rise_;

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
