// The tone detector. The audio is first brought down to a working rate of 6 to
// 12 kHz; a mixer then moves the tone to 0 Hz, where a 4-pole low-pass of
// 25 Hz makes a band-pass of 50 Hz around it. Of its envelope the peak (fast
// up, slowly down) and the noise floor (the mean of the spaces) are followed
// separately, and the level switches with hysteresis between them, so slow
// fading and a changing noise level move the threshold with the signal. `tone auto` watches the
// search band in Goertzel blocks and takes the strongest keyed tone.
#include "platform/lines/tone_detector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

namespace {

constexpr double kWorkingRateHz = 6000;  // the lowest; decimation keeps at or above it
constexpr int kTapsPerDecimation = 16;
constexpr double kAntiAliasHz = 2600;
constexpr double kLowPassHz = ToneDetector::kBandwidthHz / 2;

// Envelope followers (seconds) and the thresholds between floor and peak.
constexpr double kPeakAttackS = 0.006, kPeakDecayS = 0.5;
constexpr double kFloorS = 0.3;  // the mean of the envelope below the threshold, in the spaces
constexpr float kOnFraction = 0.5f, kOffFraction = 0.35f;
// The envelope is smoothed a little, and a change of level must hold this long
// before it counts: noise spikes and dips are shorter.
constexpr double kSmoothS = 0.006;
constexpr double kHoldS = 0.010;
// The decision looks at the envelope this much later than the followers, so
// that the first mark after a silence already meets the peak it will reach
// instead of a threshold that has decayed to nothing.
constexpr double kLookS = 0.02;
// No mark while the peak stands less than this far above the floor (noise
// alone stays below), nor below an absolute level (digital silence).
constexpr float kSquelchRatio = 3.5f;
constexpr float kQuietLevel = 1e-4f;

// The search: blocks of 20 ms; per bin a high and a low mean of the block
// powers, each block going to the nearer one, so that a keyed tone scores its
// power while a steady carrier or noise scores little.
constexpr double kBlockS = 0.02;
constexpr double kClusterS = 0.3;
constexpr float kLockRatio = 6.0f;  // over the median score of the band
constexpr int kLockBlocks = 10;     // the same tone this long before it is taken
constexpr int kTrackBins = 3;       // a drift is followed this far per block
constexpr double kTrackGain = 0.2;
constexpr int kRivalBins = 5;       // a tone this far away ...
constexpr float kRivalRatio = 2.0f;  // ... and this much stronger ...
constexpr int kRivalBlocks = 50;     // ... for a second takes over

float Coefficient(double time_s, double rate_hz) { return static_cast<float>(1 - std::exp(-1 / (time_s * rate_hz))); }

}  // namespace

ToneDetector::ToneDetector(double rate_hz, double tone_hz) : rate_hz_(rate_hz), searching_(tone_hz <= 0) {
  decimation_ = std::max(1, static_cast<int>(rate_hz / kWorkingRateHz));
  step_rate_hz_ = rate_hz / decimation_;
  double fir_delay_s = 0;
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
    fir_delay_s = mid / rate_hz;
  }

  // Butterworth: two sections of Q 0.541 and 1.307, by the bilinear transform.
  const double w0 = 2 * std::numbers::pi * kLowPassHz / step_rate_hz_;
  const double q[2] = {0.54119610, 1.30656296};
  for (int k = 0; k < 2; ++k) {
    double alpha = std::sin(w0) / (2 * q[k]), c = std::cos(w0), a0 = 1 + alpha;
    low_pass_[k] = {static_cast<float>((1 - c) / 2 / a0), static_cast<float>((1 - c) / a0),
                    static_cast<float>((1 - c) / 2 / a0), static_cast<float>(-2 * c / a0),
                    static_cast<float>((1 - alpha) / a0), {}, {}};
  }
  // The delays: where the step response of the band-pass crosses the switching
  // threshold, the on threshold for a rise and the off threshold for a fall.
  smooth_coeff_ = Coefficient(kSmoothS, step_rate_hz_);
  hold_steps_ = std::max(1, static_cast<int>(std::lround(kHoldS * step_rate_hz_)));
  look_steps_ = std::clamp(static_cast<int>(std::lround(kLookS * step_rate_hz_)), 1, kMaxLookSteps);
  int rise = 0, fall = 0;
  for (float y = 0; y < 1 - kOffFraction && fall < 100000; ++fall) {
    smooth_ += smooth_coeff_ * (std::abs(BandPass({1, 0})) - smooth_);
    y = smooth_;
    if (y < kOnFraction) ++rise;
  }
  for (Biquad& b : low_pass_) b.z1 = b.z2 = {};
  smooth_ = 0;
  const int extra = look_steps_ + hold_steps_;
  rise_delay_s_ = fir_delay_s + static_cast<double>(rise + extra) / step_rate_hz_;
  fall_delay_s_ = fir_delay_s + static_cast<double>(fall + extra - 1) / step_rate_hz_;

  peak_attack_ = Coefficient(kPeakAttackS, step_rate_hz_);
  peak_decay_ = Coefficient(kPeakDecayS, step_rate_hz_);
  floor_rise_ = Coefficient(kFloorS, step_rate_hz_);
  floor_steps_ = static_cast<int>(kFloorS * step_rate_hz_);

  if (searching_) {
    block_len_ = static_cast<int>(std::lround(kBlockS * step_rate_hz_));
    for (int b = 0; b < kBins; ++b)
      coeff_[b] = static_cast<float>(2 * std::cos(2 * std::numbers::pi * (kAutoLowHz + b * kBinSpacingHz) / step_rate_hz_));
  } else {
    Retune(tone_hz);
    locked_ = true;
  }
}

bool ToneDetector::Decimate(float in, float& out) {
  if (decimation_ == 1) {
    out = in;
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
  return true;
}

std::complex<float> ToneDetector::BandPass(std::complex<float> z) {
  for (Biquad& b : low_pass_) {
    std::complex<float> y = b.b0 * z + b.z1;
    b.z1 = b.b1 * z - b.a1 * y + b.z2;
    b.z2 = b.b2 * z - b.a2 * y;
    z = y;
  }
  return z;
}

void ToneDetector::Retune(double hz) {
  tone_hz_ = hz;
  rotation_ = std::polar(1.0, -2 * std::numbers::pi * hz / step_rate_hz_);
}

void ToneDetector::Step(float x) {
  ++steps_;
  if (searching_) {
    for (int b = 0; b < kBins; ++b) {
      float s = x + coeff_[b] * s1_[b] - s2_[b];
      s2_[b] = s1_[b];
      s1_[b] = s;
    }
    if (++block_fill_ == block_len_) SearchBlock();
  }
  if (!locked_) {
    mark_ = false;
    return;
  }
  std::complex<double> mixed = oscillator_ * static_cast<double>(x);
  oscillator_ *= rotation_;
  if ((steps_ & 1023) == 0) oscillator_ /= std::abs(oscillator_);  // rounding would let it grow or shrink
  smooth_ += smooth_coeff_ * (2 * std::abs(BandPass(std::complex<float>(mixed))) - smooth_);
  const float env = smooth_;
  const float seen = look_[look_pos_];  // the envelope Look steps ago
  look_[look_pos_] = env;
  look_pos_ = look_pos_ + 1 == look_steps_ ? 0 : look_pos_ + 1;

  if (!primed_) {
    peak_ = floor_ = env;
    primed_ = true;
    envelope_steps_ = 0;
  }
  peak_ += (env > peak_ ? peak_attack_ : peak_decay_) * (env - peak_);
  // The floor is the mean of the spaces: a long mark must not lift it to itself.
  // Until it has seen its time constant, the floor is the plain mean so far,
  // and the squelch stays shut.
  ++envelope_steps_;
  const bool settled = envelope_steps_ > floor_steps_;
  if (!settled)
    floor_ += (env - floor_) / static_cast<float>(envelope_steps_);
  else if (!mark_ && env < floor_ + kOnFraction * (peak_ - floor_))
    floor_ += floor_rise_ * (env - floor_);
  const float span = peak_ - floor_;
  const bool open = settled && peak_ > kSquelchRatio * floor_ && peak_ > kQuietLevel;
  const bool other = mark_ ? !open || seen < floor_ + kOffFraction * span : open && seen > floor_ + kOnFraction * span;
  held_ = other ? held_ + 1 : 0;
  if (held_ >= hold_steps_) {
    mark_ = !mark_;
    held_ = 0;
  }
}

void ToneDetector::SearchBlock() {
  block_fill_ = 0;
  const float norm = 1.0f / (static_cast<float>(block_len_) * static_cast<float>(block_len_));
  const float cluster = Coefficient(kClusterS, 1 / kBlockS);
  for (int b = 0; b < kBins; ++b) {
    float p = (s1_[b] * s1_[b] + s2_[b] * s2_[b] - coeff_[b] * s1_[b] * s2_[b]) * norm;
    s1_[b] = s2_[b] = 0;
    if (!bins_primed_) bin_peak_[b] = bin_floor_[b] = p;
    if (2 * p > bin_peak_[b] + bin_floor_[b])
      bin_peak_[b] += cluster * (p - bin_peak_[b]);
    else
      bin_floor_[b] += cluster * (p - bin_floor_[b]);
    // The difference of the means, weighted by the depth of the keying: a
    // steady carrier's fluctuation then scores like the noise under it.
    const float d = bin_peak_[b] - bin_floor_[b];
    score_[b] = bin_peak_[b] > 0 ? d * d / bin_peak_[b] : 0;
  }
  bins_primed_ = true;

  sorted_ = score_;
  std::nth_element(sorted_.begin(), sorted_.begin() + kBins / 2, sorted_.end());
  const float median = sorted_[kBins / 2];
  auto present = [&](int b) { return score_[b] > kLockRatio * median && score_[b] > kQuietLevel * kQuietLevel; };
  auto strongest = [&](int from, int to) {
    int best = std::max(from, 0);
    for (int b = best; b <= std::min(to, kBins - 1); ++b)
      if (score_[b] > score_[best]) best = b;
    return best;
  };
  // Between three bins around the strongest, where the parabola peaks.
  auto refine = [&](int b) {
    double offset = 0;
    if (b > 0 && b < kBins - 1) {
      double y0 = score_[b - 1], y1 = score_[b], y2 = score_[b + 1], d = y0 - 2 * y1 + y2;
      if (d < 0) offset = std::clamp(0.5 * (y0 - y2) / d, -0.5, 0.5);
    }
    return kAutoLowHz + (b + offset) * kBinSpacingHz;
  };
  auto take = [&](int b) {
    Retune(refine(b));
    locked_ = true;
    primed_ = mark_ = false;
    held_ = envelope_steps_ = 0;
    smooth_ = 0;
    look_.fill(0);
    for (Biquad& q : low_pass_) q.z1 = q.z2 = {};
    candidate_blocks_ = rival_blocks_ = 0;
  };

  const int best = strongest(0, kBins - 1);
  if (!locked_) {
    if (present(best) && candidate_ >= 0 && std::abs(best - candidate_) <= 1)
      ++candidate_blocks_;
    else
      candidate_blocks_ = present(best) ? 1 : 0;
    candidate_ = best;
    if (candidate_blocks_ >= kLockBlocks) take(best);
    return;
  }
  const int here = static_cast<int>(std::lround((tone_hz_ - kAutoLowHz) / kBinSpacingHz));
  const int near = strongest(here - kTrackBins, here + kTrackBins);
  if (present(near)) Retune(tone_hz_ + kTrackGain * (refine(near) - tone_hz_));
  if (std::abs(best - near) > kRivalBins && score_[best] > kRivalRatio * score_[near] && present(best) &&
      (rival_ < 0 || std::abs(best - rival_) <= 1))
    ++rival_blocks_;
  else
    rival_blocks_ = 0;
  rival_ = best;
  if (rival_blocks_ >= kRivalBlocks) take(best);
}

}  // namespace platform
