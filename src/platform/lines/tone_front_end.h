// The tone detector's front end: the audio brought down to a working rate of
// 6 to 12 kHz, mixed from the tone to 0 Hz, and band-passed there.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Below this level (of full scale) the band is digital silence.
constexpr float kQuietLevel = 1e-4f;

// The gain of a first-order follower with time constant Time_s at Rate_hz.
inline float FollowerGain(double time_s, double rate_hz) { return static_cast<float>(1 - std::exp(-1 / (time_s * rate_hz))); }

// A band-pass at the tone as a 4-pole low-pass of half its band in the base
// band, with the sums of its response to a step (from the step's start),
// from which an edge is dated wherever an average crosses a threshold.
struct ToneBand {
  struct Biquad {
    float b0, b1, b2, a1, a2;
    std::complex<float> z1, z2;
  };
  using LowPass = std::array<Biquad, 2>;
  LowPass filter{};
  std::vector<double> rise_sum, fall_sum;
  double half_steps = 0;  // where its step response reaches half

  static ToneBand Design(double band_hz, double rate_hz);
  static std::complex<float> Pass(LowPass& filter, std::complex<float> z);
};

// The base band as kept by the detection: Ago(0) is the latest step's, and
// steps up to Reach() ago are there.
struct BaseBandView {
  const std::complex<float>* ring = nullptr;
  std::size_t mask = 0, newest = 0;
  std::complex<float> Ago(std::size_t steps) const { return ring[(newest - steps) & mask]; }
  std::size_t Reach() const { return mask; }
};

class ToneFrontEnd {
 public:
  // Of the band-pass at the tone, through which the mixer follows it and
  // the detection hears senders up to 27 WPM (the sum over a dot sets the
  // band the detection hears), and of the wider one that passes a faster
  // sender's dot whole.
  static constexpr double kBandwidthHz = 50, kWideBandHz = 75;
  static constexpr std::size_t kNarrow = 0, kWide = 1;

  explicit ToneFrontEnd(double rate_hz);

  // Takes an input sample; true with Out when a step of the working rate is due.
  bool Decimate(float in, float& out);
  double StepRateHz() const { return step_rate_hz_; }
  int Decimation() const { return decimation_; }
  std::uint64_t Steps() const { return steps_; }
  double FirDelaySeconds() const { return fir_delay_s_; }

  // The tone as taken or given (the mixer's turn forgotten); Clear empties
  // the band-passes, for a tone taken anew.
  void Tune(double hz) { Retune(hz, true); }
  void Clear();
  double ToneHz() const { return tone_hz_; }

  // One step: the base band through the detection's band. In_mark: the
  // step is in a mark, whose turn moves the mixer toward the tone.
  std::complex<float> Mix(float x, bool in_mark);

  // The detection's band for a sender's dot: the wide one for a short dot.
  void FollowDot(double dot_s);
  const ToneBand& Band() const { return bands_[band_]; }
  std::size_t BandIndex() const { return band_; }

 private:
  void Retune(double hz, bool taken);
  void FollowTone(std::complex<float> base, std::size_t at, bool in_mark);

  double step_rate_hz_;
  int decimation_ = 1;
  std::uint64_t steps_ = 0, mixed_ = 0;

  // Anti-alias low-pass before decimation: a windowed sinc over a doubled ring.
  std::vector<float> taps_, ring_;
  std::size_t ring_pos_ = 0;
  int phase_ = 0;
  double fir_delay_s_ = 0;

  double tone_hz_ = 0, taken_hz_ = 0;  // followed, and as taken or given
  std::complex<double> oscillator_{1, 0}, rotation_{1, 0};
  std::array<ToneBand, 2> bands_{};  // narrow and wide
  std::size_t band_ = kNarrow;       // the one the detection hears through
  ToneBand::LowPass low_pass_{}, follow_pass_{};
  std::complex<float> turn_{};  // of the base band over turn_steps_, through the marks
  float turn_gain_ = 0;
  int turn_steps_ = 1, turn_every_ = 1, turn_fill_ = 0;
  std::vector<std::complex<float>> follow_ring_;  // the narrow base band, for the turn
  std::size_t follow_mask_ = 0;
};

}  // namespace platform
