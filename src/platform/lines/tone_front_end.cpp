// The front end: a windowed-sinc low-pass decimates to 6 to 12 kHz; a mixer
// moves the tone to 0 Hz, where a 4-pole low-pass of 25 Hz makes a band-pass
// of 50 Hz around it (37.5 Hz, 75 Hz in all, for a sender faster than 27 WPM,
// whose dots the narrow band would smear). The mixer follows the tone by the
// turn of the base band through the marks, heard through the narrow band.
#include "platform/lines/tone_front_end.h"

#include <algorithm>
#include <numbers>

namespace platform {

namespace {

constexpr double kWorkingRateHz = 6000;  // the lowest; decimation keeps at or above it
constexpr int kTapsPerDecimation = 16;
constexpr double kAntiAliasHz = 2600;
constexpr double kResponseS = 0.3;  // of a band-pass's step response kept for dating
// Below this dot (above 27 WPM) the detection hears the tone through the
// wider band-pass: the narrow one would smear a light sender's dot.
constexpr double kWideDotS = 0.045;
// Following the tone: the base band's turn over kTurnS, averaged over the
// second figure of marks; every kFollowEveryS the mixer moves by this part of
// the offset, at most kFollowHz from the tone as taken.
constexpr double kTurnS = 0.0025, kTurnAverageS = 0.05, kFollowEveryS = 0.02;
constexpr double kFollowGain = 0.03, kFollowHz = 40;

}  // namespace

// Butterworth: two sections of Q 0.541 and 1.307, by the bilinear transform.
ToneBand ToneBand::Design(double band_hz, double rate_hz) {
  ToneBand band;
  const double w0 = 2 * std::numbers::pi * (band_hz / 2) / rate_hz;
  const double q[2] = {0.54119610, 1.30656296};
  for (int k = 0; k < 2; ++k) {
    double alpha = std::sin(w0) / (2 * q[k]), c = std::cos(w0), a0 = 1 + alpha;
    band.filter[k] = {static_cast<float>((1 - c) / 2 / a0), static_cast<float>((1 - c) / a0),
                      static_cast<float>((1 - c) / 2 / a0), static_cast<float>(-2 * c / a0),
                      static_cast<float>((1 - alpha) / a0), {}, {}};
  }
  const auto response = static_cast<std::size_t>(kResponseS * rate_hz);
  band.rise_sum.assign(response + 1, 0.0);
  band.fall_sum.assign(response + 1, 0.0);
  LowPass filter = band.filter;
  for (std::size_t k = 0; k < response; ++k) {
    std::complex<float> y = Pass(filter, {1, 0});
    band.rise_sum[k + 1] = band.rise_sum[k] + y.real();
    band.fall_sum[k + 1] = band.fall_sum[k] + (1.0f - y).real();
  }
  for (std::size_t k = 0; k < response && band.rise_sum[k + 1] - band.rise_sum[k] < 0.5; ++k) band.half_steps = static_cast<double>(k + 1);
  return band;
}

std::complex<float> ToneBand::Pass(LowPass& filter, std::complex<float> z) {
  for (Biquad& b : filter) {
    std::complex<float> y = b.b0 * z + b.z1;
    b.z1 = b.b1 * z - b.a1 * y + b.z2;
    b.z2 = b.b2 * z - b.a2 * y;
    z = y;
  }
  return z;
}

ToneFrontEnd::ToneFrontEnd(double rate_hz) {
  decimation_ = std::max(1, static_cast<int>(rate_hz / kWorkingRateHz));
  step_rate_hz_ = rate_hz / decimation_;
  if (decimation_ > 1) {
    const int n = kTapsPerDecimation * decimation_ + 1;
    const double cut = kAntiAliasHz / rate_hz, mid = (n - 1) / 2.0;
    taps_.resize(static_cast<std::size_t>(n));
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      double t = i - mid;
      double sinc = t == 0 ? 2 * cut : std::sin(2 * std::numbers::pi * cut * t) / (std::numbers::pi * t);
      double w = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * i / (n - 1)) + 0.08 * std::cos(4 * std::numbers::pi * i / (n - 1));
      taps_[static_cast<std::size_t>(i)] = static_cast<float>(sinc * w);
      sum += sinc * w;
    }
    for (float& t : taps_) t = static_cast<float>(t / sum);
    ring_.assign(2 * taps_.size(), 0.0f);
    fir_delay_s_ = mid / rate_hz;
  }
  bands_[kNarrow] = ToneBand::Design(kBandwidthHz, step_rate_hz_);
  bands_[kWide] = ToneBand::Design(kWideBandHz, step_rate_hz_);
  low_pass_ = follow_pass_ = bands_[kNarrow].filter;

  turn_steps_ = std::max(1, static_cast<int>(std::lround(kTurnS * step_rate_hz_)));
  std::size_t follow = 1;
  while (follow <= static_cast<std::size_t>(turn_steps_)) follow *= 2;
  follow_ring_.assign(follow, {});
  follow_mask_ = follow - 1;
  turn_every_ = std::max(1, static_cast<int>(std::lround(kFollowEveryS * step_rate_hz_)));
  turn_gain_ = FollowerGain(kTurnAverageS, step_rate_hz_);
}

bool ToneFrontEnd::Decimate(float in, float& out) {
  if (decimation_ == 1) {
    out = in;
    ++steps_;
    return true;
  }
  const std::size_t n = taps_.size();
  ring_[ring_pos_] = ring_[ring_pos_ + n] = in;
  ring_pos_ = ring_pos_ + 1 == n ? 0 : ring_pos_ + 1;
  if (++phase_ < decimation_) return false;
  phase_ = 0;
  const float* window = &ring_[ring_pos_];  // the oldest sample first; the taps are symmetric
  float sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += taps_[i] * window[i];
  out = sum;
  ++steps_;
  return true;
}

void ToneFrontEnd::Clear() {
  for (ToneBand::LowPass* f : {&low_pass_, &follow_pass_})
    for (ToneBand::Biquad& q : *f) q.z1 = q.z2 = {};
  std::fill(follow_ring_.begin(), follow_ring_.end(), std::complex<float>{});
}

std::complex<float> ToneFrontEnd::Mix(float x, bool in_mark) {
  std::complex<double> mixed = oscillator_ * static_cast<double>(x);
  oscillator_ *= rotation_;
  if ((steps_ & 1023) == 0) oscillator_ /= std::abs(oscillator_);  // rounding would let it grow or shrink
  const std::complex<float> base = 2.0f * ToneBand::Pass(low_pass_, std::complex<float>(mixed));
  FollowTone(2.0f * ToneBand::Pass(follow_pass_, std::complex<float>(mixed)), mixed_++, in_mark);
  return base;
}

// The wide band from kWideDotS down, the narrow one from a tenth above it
// up: a dot measured about there does not switch to and fro. The filter
// keeps its state; the new one's settles within a few milliseconds.
void ToneFrontEnd::FollowDot(double dot_s) {
  const std::size_t band = dot_s < kWideDotS ? kWide : dot_s > 1.1 * kWideDotS ? kNarrow : band_;
  if (band == band_) return;
  band_ = band;
  for (std::size_t k = 0; k < low_pass_.size(); ++k) {
    const ToneBand::Biquad& b = bands_[band].filter[k];
    low_pass_[k] = {b.b0, b.b1, b.b2, b.a1, b.a2, low_pass_[k].z1, low_pass_[k].z2};
  }
}

// The tone as the marks turn the base band: through a mark, the base band
// against itself a moment earlier turns by the offset left, which the mixer
// takes out a part at a time (the sum over a dot would lose a tone a few Hz
// off). Spaces are left out: the noise's turn is none. Through the narrower
// band: its turn is steadier in noise.
void ToneFrontEnd::FollowTone(std::complex<float> base, std::size_t at, bool in_mark) {
  follow_ring_[at & follow_mask_] = base;
  if (!in_mark) return;
  const std::complex<float> before = follow_ring_[(at - static_cast<std::size_t>(turn_steps_)) & follow_mask_];
  turn_ += turn_gain_ * (base * std::conj(before) - turn_);
  if (++turn_fill_ < turn_every_) return;
  turn_fill_ = 0;
  const double offset = std::arg(turn_) / (2 * std::numbers::pi * turn_steps_) * step_rate_hz_;
  Retune(std::clamp(tone_hz_ + kFollowGain * offset, taken_hz_ - kFollowHz, taken_hz_ + kFollowHz), false);
}

void ToneFrontEnd::Retune(double hz, bool taken) {
  tone_hz_ = hz;
  if (taken) {
    taken_hz_ = hz;
    turn_ = {};
  }
  rotation_ = std::polar(1.0, -2 * std::numbers::pi * hz / step_rate_hz_);
}

}  // namespace platform
