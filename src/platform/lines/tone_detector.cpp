// The tone detector. The audio is first brought down to a working rate of 6 to
// 12 kHz; a mixer then moves the tone to 0 Hz, where a 4-pole low-pass of
// 25 Hz makes a band-pass of 50 Hz around it (37.5 and 75 Hz for a sender
// faster than 27 WPM, whose dots the narrow band would smear; the mixer
// follows the tone through the narrow one). Its base band is summed over
// most of a dot of the sender as measured before the magnitude is taken (the
// matched filter of a keyed tone of unknown phase: a band of about one over
// the dot; the mixer follows the tone by the marks' turn of the base band),
// and the level switches where that magnitude crosses a threshold placed
// where the densities of a tone in noise and of noise alone meet, with
// hysteresis in level and in time. Each change of level is dated back to the
// sender's edge where the base band most likely changed, with the weight
// taken out, and each edge handed over is pulled toward the sender's grid
// of 1 and 3 dots as far as the noise explains the elements' spread;
// the lengths of the marks and gaps give the dot and the sender's weight. `tone auto` watches the search band in Goertzel blocks and takes
// the strongest keyed tone.
#include "platform/lines/tone_detector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

namespace {

constexpr double kWorkingRateHz = 6000;  // the lowest; decimation keeps at or above it
constexpr int kTapsPerDecimation = 16;
constexpr double kAntiAliasHz = 2600;

// The sender's dot: where the measure starts, and its bounds (60 to 8 WPM).
constexpr double kFirstDotS = 0.04, kShortestDotS = 0.02, kLongestDotS = 0.15;
// Below this dot (above 27 WPM) the detection hears the tone through the
// wider band-pass: the narrow one would smear a light sender's dot.
constexpr double kWideDotS = 0.045;
// The average runs over the shorter of a dot's mark and gap (at least this
// part of a dot); a change of level must hold for this part of a dot (no
// shorter mark or gap), and the decision looks at the average this many of
// its lengths later than the level followers, so that the first mark after a
// silence already meets the level it will reach.
constexpr double kBoxDots = 1.0, kLeastBoxDots = 0.6, kHoldDots = 0.1, kLookBoxes = 0.5;
constexpr double kSmoothBoxes = 0.25;  // the second sum, of the first's length
// An edge is looked for this many dots either side of where the sum crossed
// the threshold, against the phase of this many dots of the mark beside it.
constexpr double kRefineDots = 0.5, kPhaseDots = 0.5;
// Matched to the dot up to marks this many spreads above the spaces; from the
// second figure on, shorter, down to this part of it: a strong signal needs
// no averaging, and a shorter one mixes less of the neighbours into an edge.
constexpr float kMatchedSpreads = 20, kSharpSpreads = 60, kSharpestBox = 0.5f;
constexpr double kMeasureGain = 0.3, kWeightGain = 0.05;  // of the dot and the weight, per mark
constexpr double kMostWeight = 0.5;  // of a dot, either way
constexpr float kSolidMark = 0.6f;  // of the span: a mark measured must have stood this high in its middle
constexpr double kLeastMarkDots = 0.5;  // of a dot's mark: a shorter mark does not move the levels
// The levels: from the middles of elements of this many dots at least; the
// space level and the spreads with the first gain per element, the mark level
// with the second or, as far as the marks stand out of the noise (a trust
// that falls as the spread of the marks nears the span over the root of the
// figure), faster, so that it follows a fade. A middle beyond so many spreads
// counts as that far. Shut, a space spread is at least this part of its level.
constexpr double kFullDots = 2;
constexpr float kLevelGain = 0.1f, kMarkGain = 0.3f, kTrustSpreads = 50;
constexpr float kClampSpreads = 5, kLeastSpread = 0.52f;
// Through a run of more than kLongRunDots (a long key-down or a silence) the
// levels follow all of it, in these many dots, and the mark level sinks to
// the space level. Through the first kSettleS the squelch stays shut.
constexpr double kLongRunDots = 8;
constexpr double kSpaceDots = 5, kMarkDots = 3, kMarkSinkDots = 30, kSettleS = 0.15;
constexpr float kSilenceSpreads = 4.5f;  // of the spaces: the least threshold through a silence
constexpr double kShutAttackS = 0.001, kShutDecayS = 0.5;  // the mark level while shut
constexpr float kLevelHysteresis = 0.02f;  // of the span, either side of the threshold
// The squelch opens when the marks' middles stand this many spreads of the
// spaces above them (or a peak the second figure), and shuts when the mark
// level has stood below the third for this many dots: a weak signal still
// being followed keeps it open through a fade. Once shut, the noise as
// it was heard while open is forgotten in kGoneS.
constexpr float kOpenSpreads = 6.0f, kOpenPeakSpreads = 12.0f, kShutSpreads = 3.5f;
constexpr double kShutDots = 40, kGoneS = 20;
constexpr float kQuietLevel = 1e-4f;  // below it, digital silence
// The decoder samples the line about once a dot: a dot handed over short is
// missed, a gap handed over long ends the character. Each edge handed over
// is moved toward the sender's grid (marks and gaps of 1 or 3 dots; from
// kGridDots on, as heard) by kPull of the error of the element it ends, as
// far as the noise explains the elements' spread (a one-dot element as heard
// in noise spreads by about kNoiseSpreadDots over how many spreads the marks
// stand out), and never more than kMostPullDots.
constexpr double kFirstUnitVar = 0.01;  // of the one-dot lengths, in dots squared, until measured
constexpr double kGridDots = 5, kPull = 0.6, kNoiseSpreadDots = 2, kMostPullDots = 0.3, kJitterGain = 0.05;

// The search: blocks of 20 ms; per bin a high and a low mean of the block
// powers, each block going to the nearer one, so that a keyed tone scores its
// power while a steady carrier or noise scores little.
constexpr double kBlockS = 0.02;
// Following the tone: the base band's turn over kTurnS, averaged over the
// second figure of marks; every kFollowEveryS the mixer moves by this part of
// the offset, at most kFollowHz from the tone as taken.
constexpr double kTurnS = 0.0025, kTurnAverageS = 0.05, kFollowEveryS = 0.02;
constexpr double kFollowGain = 0.03, kFollowHz = 40;
constexpr double kClusterS = 0.3;
constexpr float kLockRatio = 6.0f;  // over the median score of the band
constexpr int kLockBlocks = 10;     // the same tone this long before it is taken
constexpr int kTrackBins = 3;       // a drift is followed this far per block
constexpr double kTrackGain = 0.2;
constexpr int kRivalBins = 5;       // a tone this far away ...
constexpr float kRivalRatio = 2.0f;  // ... and this much stronger ...
constexpr int kRivalBlocks = 50;     // ... for a second takes over

// A level and its variance following X.
void Follow(float& level, float& var, float x, double gain) {
  const float d = x - level;
  level += static_cast<float>(gain) * d;
  var += static_cast<float>(gain) * (d * d - var);
}

float Coefficient(double time_s, double rate_hz) { return static_cast<float>(1 - std::exp(-1 / (time_s * rate_hz))); }

}  // namespace

ToneDetector::ToneDetector(double rate_hz, double tone_hz) : searching_(tone_hz <= 0) {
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

  // Each band-pass's response to a step, as sums from its start: where an
  // average over any length crosses any threshold, found at each change.
  const auto response = static_cast<std::size_t>(0.3 * step_rate_hz_);
  for (int b = 0; b < 2; ++b) {
    Band& band = bands_[static_cast<std::size_t>(b)];
    band.filter = DesignLowPass((b == 0 ? kBandwidthHz : kWideBandHz) / 2, step_rate_hz_);
    band.rise_sum.assign(response + 1, 0.0);
    band.fall_sum.assign(response + 1, 0.0);
    LowPass filter = band.filter;
    for (std::size_t k = 0; k < response; ++k) {
      std::complex<float> y = BandPass(filter, {1, 0});
      band.rise_sum[k + 1] = band.rise_sum[k] + y.real();
      band.fall_sum[k + 1] = band.fall_sum[k] + (1.0f - y).real();
    }
    for (std::size_t k = 0; k < response && band.rise_sum[k + 1] - band.rise_sum[k] < 0.5; ++k) band.half_steps = static_cast<double>(k + 1);
  }
  low_pass_ = follow_pass_ = bands_[0].filter;

  const auto longest_box = static_cast<std::size_t>((kLongRunDots / 2 + 1) * kLongestDotS * step_rate_hz_) + 2;
  std::size_t ring = 1;
  while (ring < longest_box) ring *= 2;
  base_ring_.assign(ring, {});
  sum_ring_.assign(ring, {});
  box_ring_.assign(ring, 0.0f);
  ring_mask_ = ring - 1;
  settle_steps_ = static_cast<std::uint64_t>(kSettleS * step_rate_hz_);
  dot_mark_steps_ = dot_gap_steps_ = kFirstDotS * step_rate_hz_;
  SetDot(kFirstDotS * step_rate_hz_);
  Restart();

  if (searching_) {
    block_len_ = static_cast<int>(std::lround(kBlockS * step_rate_hz_));
    for (int b = 0; b < kBins; ++b)
      coeff_[b] = static_cast<float>(2 * std::cos(2 * std::numbers::pi * (kAutoLowHz + b * kBinSpacingHz) / step_rate_hz_));
  } else {
    Retune(tone_hz);
    locked_ = true;
  }
  turn_steps_ = std::max(1, static_cast<int>(std::lround(kTurnS * step_rate_hz_)));
  std::size_t follow = 1;
  while (follow <= static_cast<std::size_t>(turn_steps_)) follow *= 2;
  follow_ring_.assign(follow, {});
  follow_mask_ = follow - 1;
  turn_every_ = std::max(1, static_cast<int>(std::lround(kFollowEveryS * step_rate_hz_)));
  turn_gain_ = Coefficient(kTurnAverageS, step_rate_hz_);
  gone_keep_ = 1 - Coefficient(kGoneS, step_rate_hz_);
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

// Butterworth: two sections of Q 0.541 and 1.307, by the bilinear transform.
ToneDetector::LowPass ToneDetector::DesignLowPass(double hz, double rate_hz) {
  const double w0 = 2 * std::numbers::pi * hz / rate_hz;
  const double q[2] = {0.54119610, 1.30656296};
  LowPass filter{};
  for (int k = 0; k < 2; ++k) {
    double alpha = std::sin(w0) / (2 * q[k]), c = std::cos(w0), a0 = 1 + alpha;
    filter[k] = {static_cast<float>((1 - c) / 2 / a0), static_cast<float>((1 - c) / a0),
                 static_cast<float>((1 - c) / 2 / a0), static_cast<float>(-2 * c / a0),
                 static_cast<float>((1 - alpha) / a0), {}, {}};
  }
  return filter;
}

std::complex<float> ToneDetector::BandPass(LowPass& filter, std::complex<float> z) {
  for (Biquad& b : filter) {
    std::complex<float> y = b.b0 * z + b.z1;
    b.z1 = b.b1 * z - b.a1 * y + b.z2;
    b.z2 = b.b2 * z - b.a2 * y;
    z = y;
  }
  return z;
}

// The tone as the marks turn the base band: through a mark, the base band
// against itself a moment earlier turns by the offset left, which the mixer
// takes out a part at a time (the sum over a dot would lose a tone a few Hz
// off). Spaces are left out: the noise's turn is none. Through the narrower
// band: its turn is steadier in noise.
void ToneDetector::FollowTone(std::complex<float> base, std::size_t at) {
  follow_ring_[at & follow_mask_] = base;
  if (!(open_ && keyed_)) return;
  const std::complex<float> before = follow_ring_[(at - static_cast<std::size_t>(turn_steps_)) & follow_mask_];
  turn_ += turn_gain_ * (base * std::conj(before) - turn_);
  if (++turn_fill_ < turn_every_) return;
  turn_fill_ = 0;
  const double offset = std::arg(turn_) / (2 * std::numbers::pi * turn_steps_) * step_rate_hz_;
  Retune(std::clamp(tone_hz_ + kFollowGain * offset, taken_hz_ - kFollowHz, taken_hz_ + kFollowHz), false);
}

void ToneDetector::Retune(double hz, bool taken) {
  tone_hz_ = hz;
  if (taken) {
    taken_hz_ = hz;
    turn_ = {};
  }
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
  const std::complex<float> base = 2.0f * BandPass(low_pass_, std::complex<float>(mixed));
  const std::size_t at = ring_pos_env_++ & ring_mask_;
  const std::complex<float> old = base_ring_[(at - static_cast<std::size_t>(box_steps_)) & ring_mask_];
  // In doubles: the sum of floats in and out again stays exact to far below the noise.
  box_sum_ += std::complex<double>(base.real(), base.imag()) - std::complex<double>(old.real(), old.imag());
  base_ring_[at] = base;
  FollowTone(2.0f * BandPass(follow_pass_, std::complex<float>(mixed)), at);
  // Summed again over a part of it: the sum's edges smoothed, so that its
  // magnitude does not follow the noise's fast swings across the threshold.
  const std::complex<float> sum(static_cast<float>(box_sum_.real()), static_cast<float>(box_sum_.imag()));
  const std::complex<float> old_sum = sum_ring_[(at - static_cast<std::size_t>(smooth_steps_)) & ring_mask_];
  smooth_sum_ += std::complex<double>(sum.real(), sum.imag()) - std::complex<double>(old_sum.real(), old_sum.imag());
  sum_ring_[at] = sum;
  const auto box = static_cast<float>(std::abs(smooth_sum_) / (static_cast<double>(box_steps_) * smooth_steps_));
  box_ring_[at] = box;
  Decide(box, box_ring_[(at - static_cast<std::size_t>(look_steps_)) & ring_mask_]);
}

// Steps from a step's start until the magnitude of the sums over the
// band-pass's response crosses Level (0 the level before, 1 after).
double ToneDetector::CrossingSteps(bool rise, float level) const {
  const std::vector<double>&rise_sum_ = bands_[band_].rise_sum, &fall_sum_ = bands_[band_].fall_sum;
  const std::size_t n = rise_sum_.size() - 1, box = static_cast<std::size_t>(box_steps_), smooth = static_cast<std::size_t>(smooth_steps_);
  const double before = rise ? 0 : static_cast<double>(box);  // the first sum before the step
  auto sum = [&](std::size_t m) {  // the first sum ending M steps after the step's start
    const std::size_t from = m + 1 > box ? m + 1 - box : 0;
    return rise ? rise_sum_[m + 1] - rise_sum_[from] : static_cast<double>(box - (m + 1 - from)) + fall_sum_[m + 1] - fall_sum_[from];
  };
  const double to = level * static_cast<double>(box * smooth);
  double twice = before * static_cast<double>(smooth);
  for (std::size_t m = 0; m < n; ++m) {
    twice += sum(m) - (m >= smooth ? sum(m - smooth) : before);
    if (rise ? twice >= to : twice <= to) return static_cast<double>(m);
  }
  return static_cast<double>(n);
}

void ToneDetector::SetDot(double dot_steps) {
  dot_steps_ = std::clamp(dot_steps, kShortestDotS * step_rate_hz_, kLongestDotS * step_rate_hz_);
  // The wide band from kWideDotS down, the narrow one from a tenth above it
  // up: a dot measured about there does not switch to and fro. The filter
  // keeps its state; the new one's settles within a few milliseconds.
  const double dot_s = dot_steps_ / step_rate_hz_;
  const std::size_t band = dot_s < kWideDotS ? 1 : dot_s > 1.1 * kWideDotS ? 0 : band_;
  if (band != band_) {
    band_ = band;
    for (std::size_t k = 0; k < low_pass_.size(); ++k) {
      const Biquad& b = bands_[band].filter[k];
      low_pass_[k] = {b.b0, b.b1, b.b2, b.a1, b.a2, low_pass_[k].z1, low_pass_[k].z2};
    }
  }
  // Matched to the shorter of a dot's mark and gap: a light sender's dots
  // and a heavy one's gaps must still reach their level.
  const double shortest = std::clamp(std::min(dot_mark_steps_, dot_gap_steps_), kLeastBoxDots * dot_steps_, dot_steps_);
  const float spread = std::sqrt(space_var_), stands = spread > 0 ? (mark_level_ - space_) / spread : 1e9f;
  const double part = std::clamp((kSharpSpreads - stands) / (kSharpSpreads - kMatchedSpreads), kSharpestBox, 1.0f);
  // By a tenth at most at a time: a longer average still holds the mark
  // that has just ended, and a jump would key it again.
  const double wanted = kBoxDots * part * shortest;
  const double step = box_steps_ > 1 ? std::clamp(wanted, 0.9 * box_steps_, 1.1 * box_steps_ + 1) : wanted;
  const int box = std::max(1, static_cast<int>(std::lround(step)));
  if (box != box_steps_) {  // the sum over the new length, of the latest base band
    box_steps_ = box;
    box_sum_ = 0;
    for (int k = 1; k <= box; ++k) {
      const std::complex<float> b = base_ring_[(ring_pos_env_ - static_cast<std::size_t>(k)) & ring_mask_];
      box_sum_ += std::complex<double>(b.real(), b.imag());
    }
  }
  const int smooth = std::max(1, static_cast<int>(std::lround(kSmoothBoxes * box_steps_)));
  if (smooth != smooth_steps_) {
    smooth_steps_ = smooth;
    smooth_sum_ = 0;
    for (int k = 1; k <= smooth; ++k) {
      const std::complex<float> b = sum_ring_[(ring_pos_env_ - static_cast<std::size_t>(k)) & ring_mask_];
      smooth_sum_ += std::complex<double>(b.real(), b.imag());
    }
  }
  look_steps_ = std::max(1, static_cast<int>(std::lround(kLookBoxes * (box_steps_ + smooth_steps_))));
  hold_steps_ = std::max(1, static_cast<int>(std::lround(kHoldDots * dot_steps_)));
  heavy_steps_ = std::clamp(heavy_steps_, -kMostWeight / 2 * dot_steps_, kMostWeight / 2 * dot_steps_);
}

void ToneDetector::Restart() {
  level_steps_ = shut_steps_ = 0;
  mark_middles_seen_ = space_middles_seen_ = 0;
  open_ = mark_ = keyed_ = measured_gap_ = handed_ = marked_ = false;
  unit_var_ = kFirstUnitVar;
  held_ = 0;
  space_ = space_var_ = mark_level_ = mark_var_ = marks_middle_ = gone_space_ = gone_spread_ = 0;
  plateau_ = 1;
}

// Each step: the levels through the first moments and through long runs,
// the squelch, and the decision; at a change, the levels from the element
// that ended and the dating of the change.
void ToneDetector::Decide(float box, float seen) {
  const double dot = dot_steps_;
  const float spread0 = std::sqrt(space_var_), spread1 = std::sqrt(mark_var_);
  const float span = mark_level_ - space_;
  // Shut, between two spreads of the levels, where two bell curves of these
  // widths cross; a weak mark is the wider one, so the threshold leans to the space.
  const float lean = std::clamp((spread0 + 0.1f * span) / (spread0 + spread1 + 0.2f * span + 1e-12f), 0.3f, 0.55f);
  // Open, where a Rician mark's density meets the Rayleigh noise's (whose
  // mean is 1.25 of its spread per part), as far as that lies between the levels.
  const float sigma = space_ / 1.2533f, a = std::max(mark_level_, 1e-12f), z0 = a * a / (2 * sigma * sigma + 1e-30f);
  const float rician = sigma * sigma / a * (z0 + 0.5f * std::log(2 * std::numbers::pi_v<float> * std::max(z0, 1.0f)));
  float threshold = open_ && span > 0 ? std::clamp(rician, space_ + 0.3f * span, space_ + 0.6f * span) : space_ + lean * span;
  const std::size_t now = ring_pos_env_ - 1, run = now - last_change_pos_;
  // After the signal, the mark level sinks toward the noise until the
  // squelch shuts; the threshold with it would let the noise key a last
  // dot. It stays where it was, or so many spreads above the noise.
  if (open_ && !keyed_ && static_cast<double>(run) > kLongRunDots * dot)
    threshold = std::max(threshold, std::min(changed_threshold_, space_ + kSilenceSpreads * spread0));
  if (++level_steps_ <= settle_steps_) {
    if (level_steps_ == 1) space_ = mark_level_ = box;
    Follow(space_, space_var_, box, 1.0 / static_cast<double>(level_steps_));
    return;
  }
  if (static_cast<double>(run) > kLongRunDots * dot) {
    // A long key-down or silence: its levels as they come, and the mark
    // level sinks, so that the squelch shuts when the signal has gone. As
    // the decision sees them, and on its side of the threshold: the next
    // change has not been decided yet, but it must not move them.
    if (keyed_ && seen >= threshold) {
      Follow(mark_level_, mark_var_, seen, 1 / (kMarkDots * dot));
    } else if (!keyed_) {
      if (seen <= threshold) Follow(space_, space_var_, seen, 1 / (kSpaceDots * dot));
      mark_level_ += static_cast<float>(1 / (kMarkSinkDots * dot)) * (space_ - mark_level_);
    }
  }
  Squelch(box, seen, spread0);

  const float hysteresis = kLevelHysteresis * span;
  const bool other = keyed_ ? seen < threshold - hysteresis : seen > threshold + hysteresis;
  held_ = other ? held_ + 1 : 0;
  if (held_ < hold_steps_) return;
  held_ = 0;
  // The level an edge is dated against: what a long mark reaches (a dot's
  // average falls before it gets there, but from the same slope), as a
  // steady part of the mark level, which follows every mark through a fade;
  // as far as the marks stand out of the noise.
  const float trust = span * span / (span * span + kTrustSpreads * spread1 * spread1 + 1e-20f);
  const float plateau = space_ + (1 + trust * (plateau_ - 1)) * span;
  float this_mark = plateau;
  bool solid = true;  // a mark whose middle met the marks: a blip of the noise is no measure of the sender
  if (static_cast<double>(run) <= kLongRunDots * dot) {
    // The levels from the middles of the elements, where the average has
    // taken in the most of each and the least of its neighbours.
    const float middle = box_ring_[(now - run / 2 - static_cast<std::size_t>(look_steps_)) & ring_mask_];
    // The levels only from elements long enough to reach them: a dot or the
    // gap after it is still climbing out of its neighbours.
    const bool full = static_cast<double>(run) >= kFullDots * dot;
    solid = !keyed_ || middle >= space_ + kSolidMark * span;
    if (keyed_ && full) {
      // The mark's own middle, as far as it stands out of the noise: through
      // a fade the level lags.
      this_mark = std::max(plateau + trust * (middle - plateau), threshold + 2 * hysteresis);
      if (open_ && measured_gap_ && span > 0)
        plateau_ += kLevelGain * (std::clamp((middle - space_) / span, 0.5f, 2.0f) - plateau_);
    }
    // A mark shorter than the sender keys is the noise's: it would pull the
    // mark level down to the threshold, and the threshold after it.
    const bool short_mark = keyed_ && open_ && static_cast<double>(run) < kLeastMarkDots * dot_mark_steps_;
    if ((keyed_ || full) && !short_mark) Learn(middle, span, spread0, spread1, trust);
  }
  last_change_pos_ = now;
  changed_threshold_ = threshold;
  marked_ = marked_ || (keyed_ && open_ && measured_gap_);
  keyed_ = !keyed_;
  // Where the sender's edge was: the band-pass's delay, the middle of the
  // average and the hysteresis beyond it, the look and the hold. The
  // filters' delay is the mean of a rise's and a fall's, the same for both.
  auto lag = [&](bool rise) {
    const float to = (rise ? plateau : this_mark) - space_;
    const float level = to > 0 ? std::clamp((threshold + (rise ? hysteresis : -hysteresis) - space_) / to, 0.05f, 0.95f) : 0.5f;
    return CrossingSteps(rise, level) + look_steps_ + hold_steps_ - 1;
  };
  const double crossed_at = static_cast<double>(steps_) - lag(keyed_);
  const double edge_at = open_ ? Refine(keyed_, crossed_at, plateau) : crossed_at, this_lag = static_cast<double>(steps_) - edge_at;
  if (open_ && measured_gap_ && !keyed_ && solid) Measure(edge_at - last_change_at_);
  measured_gap_ = open_;
  last_change_at_ = edge_at;
  filter_delay_s_ = fir_delay_s_ + (this_lag + lag(!keyed_)) / 2 / step_rate_hz_;
  if (mark_ == (keyed_ && open_)) return;
  mark_ = keyed_ && open_;
  HandOver(edge_at);
}

// Dates the change of the level out, with the weight taken back: the mark
// starts later and ends earlier by half the excess. Once the sender is
// measured, each edge is moved toward where the grid puts it after the edge
// before, both as heard, by the part of the one-dot lengths' spread that the
// noise explains: a late edge lengthens one element and shortens the next,
// so the move shares an edge's error with the two elements beside it, and
// a dot measured a little off moves every edge alike instead of adding up.
void ToneDetector::HandOver(double edge_at) {
  double at = edge_at + (mark_ ? heavy_steps_ : -heavy_steps_);
  const double heard = (at - heard_at_) / dot_steps_;
  heard_at_ = at;
  if (handed_ && weighed_ >= kFirstMarks && heard < kGridDots) {
    if (heard < 2) unit_var_ += kJitterGain * ((heard - 1) * (heard - 1) - unit_var_);
    // The noise's spread from how far the full marks stand above theirs:
    // a clean signal's marks hardly move however the sender times them.
    const double stands = (mark_level_ - space_) / std::max(std::sqrt(mark_var_), 1e-12f);
    const double noise = std::min(kNoiseSpreadDots * kNoiseSpreadDots / (stands * stands) / std::max(unit_var_, 1e-9), 1.0);
    const double grid = heard < 2 ? 1 : 3;
    at += std::clamp(kPull * noise * (grid - heard), -kMostPullDots, kMostPullDots) * dot_steps_;
  }
  handed_ = true;
  edge_ago_s_ = fir_delay_s_ + (static_cast<double>(steps_) - at) / step_rate_hz_;
}

// Where the edge near At (a step of the band-pass's input) lies in the base
// band, by the most likely change: the base band along the phase of the
// mark beside it, less half the mark level, summed over the mark's side of
// each candidate, is largest at the edge. Far sharper than where the sum
// over a dot crossed a threshold, whose slope is a dot long.
double ToneDetector::Refine(bool rise, double at, float mark) const {
  const auto newest = static_cast<std::int64_t>(steps_);
  const double reach = kRefineDots * dot_steps_, half = bands_[band_].half_steps;
  // Not back past the previous edge: an element keeps at least a hold.
  const double after = last_change_at_ + hold_steps_;
  const double earliest = std::max({at - reach, (at + last_change_at_) / 2, after, static_cast<double>(newest) - static_cast<double>(ring_mask_)});
  const auto from = static_cast<std::int64_t>(std::ceil(earliest + half));
  const auto to = std::min(static_cast<std::int64_t>(at + reach + half), newest);
  if (to - from < 2) return std::max(at, after);
  auto base = [&](std::int64_t step) {
    const std::complex<float> b = base_ring_[(ring_pos_env_ - 1 - static_cast<std::size_t>(newest - step)) & ring_mask_];
    return std::complex<double>(b.real(), b.imag());
  };
  // The mark's phase from its side of the edge, a part of a dot long.
  const std::int64_t middle = std::clamp(static_cast<std::int64_t>(std::lround(at + half)), from, to);
  const auto side = static_cast<std::int64_t>(kPhaseDots * dot_steps_);
  std::complex<double> sum{};
  for (std::int64_t k = rise ? middle : std::max(from, middle - side), last = rise ? std::min(to, middle + side) : middle; k <= last; ++k)
    sum += base(k);
  if (std::abs(sum) <= 0) return at;
  const std::complex<double> phase = std::conj(sum) / std::abs(sum);
  auto weigh = [&](std::int64_t k) { return (base(k) * phase).real() - mark / 2.0; };
  double best = 0, run = 0;
  std::int64_t best_at = 0;
  if (rise) {
    for (std::int64_t k = to; k >= from; --k)
      if ((run += weigh(k)) > best) best = run, best_at = k;
  } else {
    for (std::int64_t k = from; k <= to; ++k)
      if ((run += weigh(k)) > best) best = run, best_at = k + 1;
  }
  return best > 0 ? static_cast<double>(best_at) - half : at;
}

// Shut, and open up to the first change, the mark level is the peak (fast
// up, slowly down): the first mark meets the level it will reach. It opens on
// a peak far above the noise, or on the middles of the marks as told apart
// standing well above those of the spaces; shut, the levels are told apart
// still, so that on noise alone they are two halves of it. It shuts when the
// marks have stood too close to the spaces for a while.
void ToneDetector::Squelch(float box, float seen, float spread0) {
  if (!open_ || !measured_gap_) {
    const double attack = kShutAttackS * step_rate_hz_, decay = open_ ? 4.0 * box_steps_ : kShutDecayS * step_rate_hz_;
    mark_level_ += static_cast<float>(1 / (box > mark_level_ ? attack : decay)) * (box - mark_level_);
    // After a signal, against the noise as its gaps showed it, forgotten
    // slowly (the band may grow quieter): shut, the spaces are the lower
    // half of the noise, whose peaks would open it.
    gone_space_ *= gone_keep_;
    gone_spread_ *= gone_keep_;
    const float floor = std::max(space_, gone_space_), spread = std::max(spread0, gone_spread_);
    if (!open_ && mark_level_ > kQuietLevel &&
        (mark_level_ - floor > kOpenPeakSpreads * spread || marks_middle_ - floor > kOpenSpreads * spread)) {
      open_ = true;
      if (keyed_) {  // in a mark: it shows from its start
        mark_ = true;
        handed_ = false;
        HandOver(last_change_at_);
      }
      mark_var_ = space_var_;
    }
    shut_steps_ = 0;
  } else if (!marked_ && keyed_) {
    // Opened on the rise of a mark out of near silence, the peak may still
    // lie far below the mark: through the first mark it follows up, as the
    // decision sees it (the newest sum runs ahead and would end the mark).
    if (seen > mark_level_) mark_level_ += static_cast<float>(1 / (kShutAttackS * step_rate_hz_)) * (seen - mark_level_);
  } else if (mark_level_ < kQuietLevel || mark_level_ - space_ < kShutSpreads * spread0) {
    if (static_cast<double>(++shut_steps_) > kShutDots * dot_steps_) {
      open_ = measured_gap_ = handed_ = marked_ = false;
      gone_space_ = space_;
      gone_spread_ = spread0;
      // The middles heard while open are the signal's: kept, they would
      // open the squelch again on the first blip of the noise.
      mark_middles_seen_ = space_middles_seen_ = 0;
      marks_middle_ = mark_level_;
      if (mark_) edge_ago_s_ = filter_delay_s_;
      mark_ = false;
    }
  } else {
    shut_steps_ = 0;
  }
}

// The level of the element that ends (keyed_ a mark) from its middle. Open,
// each level follows its middles, a middle far out (a burst, an element split
// by noise) counting as a few spreads out, and the spreads come from the steps
// between successive middles (a fade moves the level, not the spread). Shut,
// the levels are the means of the last few middles, so that they find the
// marks and the spaces within a few elements from anything the band held
// before; on noise alone they are two halves of the noise, too close to open.
void ToneDetector::Learn(float middle, float span, float spread0, float spread1, float trust) {
  std::array<float, kMiddles>& ring = keyed_ ? mark_middles_ : space_middles_;
  int& count = keyed_ ? mark_middles_seen_ : space_middles_seen_;
  const float previous = ring[static_cast<std::size_t>((count - 1 + kMiddles) % kMiddles)];
  ring[static_cast<std::size_t>(count++ % kMiddles)] = middle;
  const int n = std::min(count, kMiddles);
  float mean = 0, var = 0;
  for (int i = 0; i < n; ++i) mean += ring[static_cast<std::size_t>(i)] / static_cast<float>(n);
  for (int i = 0; i < n; ++i)
    var += (ring[static_cast<std::size_t>(i)] - mean) * (ring[static_cast<std::size_t>(i)] - mean) / static_cast<float>(n - 1 + (n == 1));
  const float level = keyed_ ? mark_level_ : space_, limit = kClampSpreads * (keyed_ ? spread1 : spread0) + 0.1f * span;
  if (open_) middle = std::clamp(middle, level - limit, level + limit);
  const float step = count > 1 ? middle - previous : middle - level;
  if (keyed_ && open_ && measured_gap_) {
    mark_level_ += (kMarkGain + (1 - kMarkGain) * trust) * (middle - mark_level_);
    mark_var_ += kLevelGain * (step * step / 2 - mark_var_);
  } else if (keyed_) {
    if (n >= kMiddles / 2) marks_middle_ = mean;
  } else if (open_ || n < kMiddles / 2) {
    space_ += kLevelGain * (middle - space_);
    space_var_ += kLevelGain * (step * step / 2 - space_var_);
  } else {
    // The noise's magnitude spreads by a part of its mean that depends only
    // on the detection (Rayleigh: 0.52); a few middles may happen to lie closer.
    space_ = mean;
    space_var_ = std::max(var, kLeastSpread * kLeastSpread * mean * mean);
  }
}

// The last marks fall into two groups, dots and dashes, split where the
// groups of their logarithms lie furthest apart for their sizes. Whatever
// the weight, a dash is two dots longer than a dot's mark; how much longer
// than a dot a dot's mark is, is the weight. Medians: a mark split or merged
// by noise does not move them.
void ToneDetector::Measure(double mark_steps) {
  if (mark_steps <= 0) return;
  marks_[static_cast<std::size_t>(marks_seen_++ % kMarks)] = static_cast<float>(mark_steps);
  const int n = std::min(marks_seen_, kMarks);
  if (n < kFirstMarks) return;
  std::array<float, kMarks> sorted = marks_;
  std::sort(sorted.begin(), sorted.begin() + n);
  std::array<double, kMarks + 1> sum{};
  for (int i = 0; i < n; ++i) sum[i + 1] = sum[i] + std::log(sorted[i]);
  int split = 0;
  double best = 0;
  for (int k = kLeastGroup; k <= n - kLeastGroup; ++k) {
    const double apart = (sum[n] - sum[k]) / (n - k) - sum[k] / k, score = k * (n - k) * apart * apart;
    if (score > best) best = score, split = k;
  }
  if (split == 0) return;
  auto median = [&](int from, int to) { return 0.5 * (sorted[(from + to - 1) / 2] + sorted[(from + to) / 2]); };
  const double dot_mark = median(0, split), dash = median(split, n);
  if (dash < 1.8 * dot_mark || dash > 6 * dot_mark) return;  // not dots and dashes
  const double dot = std::clamp((dash - dot_mark) / 2, kShortestDotS * step_rate_hz_, kLongestDotS * step_rate_hz_);
  const double excess = std::clamp(dot_mark - dot, -kMostWeight * dot, kMostWeight * dot);
  dot_mark_steps_ = dot + excess;
  dot_gap_steps_ = dot - excess;
  heavy_steps_ += std::max(1.0 / ++weighed_, kWeightGain) * (excess / 2 - heavy_steps_);
  SetDot(dot_steps_ + kMeasureGain * (dot - dot_steps_));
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
    Restart();
    std::fill(base_ring_.begin(), base_ring_.end(), std::complex<float>{});
    std::fill(sum_ring_.begin(), sum_ring_.end(), std::complex<float>{});
    box_sum_ = smooth_sum_ = 0;
    for (LowPass* f : {&low_pass_, &follow_pass_})
      for (Biquad& q : *f) q.z1 = q.z2 = {};
    std::fill(follow_ring_.begin(), follow_ring_.end(), std::complex<float>{});
    candidate_blocks_ = rival_blocks_ = 0;
    // The search has heard the keying already: its block powers of the
    // marks and of the spaces give the levels (a tone of amplitude A shows
    // as A^2/4, noise's mean envelope as 0.89 of its root mean square), so
    // the squelch need not learn them again while the keying goes on.
    space_ = 2 * 0.886f * std::sqrt(bin_floor_[b]);
    space_var_ = kLeastSpread * kLeastSpread * space_ * space_;
    mark_level_ = marks_middle_ = 2 * std::sqrt(bin_peak_[b]);
    level_steps_ = settle_steps_;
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
  // Within a bin the marks' turn follows the tone better than the bins can.
  if (present(near) && std::abs(refine(near) - tone_hz_) > kBinSpacingHz / 2)
    Retune(tone_hz_ + kTrackGain * (refine(near) - tone_hz_));
  if (std::abs(best - near) > kRivalBins && score_[best] > kRivalRatio * score_[near] && present(best) &&
      (rival_ < 0 || std::abs(best - rival_) <= 1))
    ++rival_blocks_;
  else
    rival_blocks_ = 0;
  rival_ = best;
  if (rival_blocks_ >= kRivalBlocks) take(best);
}

}  // namespace platform
