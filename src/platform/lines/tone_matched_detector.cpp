// The matched detector: the base band summed over most of a dot of the
// sender before the magnitude is taken (a band of about one over the dot),
// summed again over a quarter of that so that the magnitude does not follow
// the noise's fast swings, and switched where it crosses a threshold placed
// where the densities of a tone in noise and of noise alone meet, with
// hysteresis in level and in time. The levels follow the middles of the
// elements, so that a fade and a changing noise move the threshold with them.
#include "platform/lines/tone_matched_detector.h"

#include <numbers>

namespace platform {

namespace {

// The average runs over the shorter of a dot's mark and gap (at least this
// part of a dot); a change of level must hold for this part of a dot (no
// shorter mark or gap), and the decision looks at the average this many of
// its lengths later than the level followers, so that the first mark after a
// silence already meets the level it will reach.
constexpr double kBoxDots = 1.0, kLeastBoxDots = 0.6, kHoldDots = 0.1, kLookBoxes = 0.5;
constexpr double kSmoothBoxes = 0.25;  // the second sum, of the first's length
// Matched to the dot up to marks this many spreads above the spaces; from the
// second figure on, shorter, down to this part of it: a strong signal needs
// no averaging, and a shorter one mixes less of the neighbours into an edge.
constexpr float kMatchedSpreads = 20, kSharpSpreads = 60, kSharpestBox = 0.5f;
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
// Fading: the mark level's gain rises to kFadeGain as the marks' wander about
// their slow mean grows from kFadeFrom to kFadeFrom + kFadeOver times their
// spread from one to the next; not on marks trusted above kCleanTrust.
constexpr float kFadeGain = 0.7f, kFadeFrom = 1.5f, kFadeOver = 2, kCleanTrust = 0.95f, kCleanOver = 0.2f;
// Through a run of more than kLongRunDots (a long key-down or a silence) the
// levels follow all of it, in these many dots, and the mark level sinks to
// the space level. Through the first kSettleS the squelch stays shut.
constexpr double kLongRunDots = 8;
constexpr double kSpaceDots = 5, kMarkDots = 3, kMarkSinkDots = 30, kSettleS = 0.15;
constexpr float kSilenceSpreads = 4.5f;  // of the spaces: the least threshold through a silence
constexpr double kShutAttackS = 0.001, kShutDecayS = 0.5;  // the mark level while shut
constexpr float kLevelHysteresis = 0.02f;  // of the span, either side of the threshold
// Up to this much more of it where a change lies off the sender's grid: none
// within the second figure (in dots) of a grid point, all of it from the third.
constexpr double kOffGridHysteresis = 0.15, kOnGridDots = 0.5, kOffGridDots = 0.9;
// The squelch opens when the marks' middles stand this many spreads of the
// spaces above them (or a peak the second figure), and shuts when the mark
// level has stood below the third for this many dots: a weak signal still
// being followed keeps it open through a fade. Once shut, the noise as
// it was heard while open is forgotten in kGoneS.
constexpr float kOpenSpreads = 6.0f, kOpenPeakSpreads = 12.0f, kShutSpreads = 3.5f;
constexpr double kShutDots = 40, kGoneS = 20;

// A level and its variance following X.
void Follow(float& level, float& var, float x, double gain) {
  const float d = x - level;
  level += static_cast<float>(gain) * d;
  var += static_cast<float>(gain) * (d * d - var);
}

}  // namespace

ToneMatchedDetector::ToneMatchedDetector(double step_rate_hz) : step_rate_hz_(step_rate_hz) {
  const auto longest_box = static_cast<std::size_t>((kLongRunDots / 2 + 1) * ToneTiming::kLongestDotS * step_rate_hz_) + 2;
  std::size_t ring = 1;
  while (ring < longest_box) ring *= 2;
  base_ring_.assign(ring, {});
  sum_ring_.assign(ring, {});
  box_ring_.assign(ring, 0.0f);
  ring_mask_ = ring - 1;
  settle_steps_ = static_cast<std::uint64_t>(kSettleS * step_rate_hz_);
  gone_keep_ = 1 - FollowerGain(kGoneS, step_rate_hz_);
  Restart();
}

void ToneMatchedDetector::Restart() {
  level_steps_ = shut_steps_ = 0;
  mark_middles_seen_ = space_middles_seen_ = 0;
  open_ = keyed_ = measured_gap_ = marked_ = false;
  held_ = 0;
  space_ = space_var_ = mark_level_ = mark_var_ = marks_middle_ = gone_space_ = gone_spread_ = marks_slow_ = marks_wander_ = 0;
  plateau_ = 1;
}

// The spaces' level is the mean magnitude of the noise's average over the
// sums (0.886 of its root mean square), which the second sum's ramps spread
// over a little more than the first's length.
double ToneMatchedDetector::NoiseVar() const {
  const double rms = space_ / 0.886, b = box_steps_, s = smooth_steps_;
  return rms * rms * b * b / std::max(b - s / 3, 1.0);
}

void ToneMatchedDetector::Clear() {
  std::fill(base_ring_.begin(), base_ring_.end(), std::complex<float>{});
  std::fill(sum_ring_.begin(), sum_ring_.end(), std::complex<float>{});
  box_sum_ = smooth_sum_ = 0;
}

// A tone of amplitude A shows in a block as A^2/4, noise's mean envelope as
// 0.89 of its root mean square.
void ToneMatchedDetector::Prime(float peak_power, float floor_power) {
  space_ = 2 * 0.886f * std::sqrt(floor_power);
  space_var_ = kLeastSpread * kLeastSpread * space_ * space_;
  mark_level_ = marks_middle_ = 2 * std::sqrt(peak_power);
  level_steps_ = settle_steps_;
  // The search took the tone for its keying: it is a signal, however weak.
  open_ = true;
  mark_var_ = space_var_;
}

unsigned ToneMatchedDetector::Step(std::complex<float> base, double dot_steps, double dot_mark_steps) {
  dot_steps_ = dot_steps;
  const std::size_t at = ring_pos_++ & ring_mask_;
  const std::complex<float> old = base_ring_[(at - static_cast<std::size_t>(box_steps_)) & ring_mask_];
  // In doubles: the sum of floats in and out again stays exact to far below the noise.
  box_sum_ += std::complex<double>(base.real(), base.imag()) - std::complex<double>(old.real(), old.imag());
  base_ring_[at] = base;
  // Summed again over a part of it: the sum's edges smoothed, so that its
  // magnitude does not follow the noise's fast swings across the threshold.
  const std::complex<float> sum(static_cast<float>(box_sum_.real()), static_cast<float>(box_sum_.imag()));
  const std::complex<float> old_sum = sum_ring_[(at - static_cast<std::size_t>(smooth_steps_)) & ring_mask_];
  smooth_sum_ += std::complex<double>(sum.real(), sum.imag()) - std::complex<double>(old_sum.real(), old_sum.imag());
  sum_ring_[at] = sum;
  const auto box = static_cast<float>(std::abs(smooth_sum_) / (static_cast<double>(box_steps_) * smooth_steps_));
  box_ring_[at] = box;
  return Decide(box, box_ring_[(at - static_cast<std::size_t>(look_steps_)) & ring_mask_], dot_steps, dot_mark_steps);
}

// Steps from a step's start until the magnitude of the sums over the
// band-pass's response crosses Level (0 the level before, 1 after).
double ToneMatchedDetector::CrossingSteps(const ToneBand& band, bool rise, float level) const {
  const std::vector<double>&rise_sum_ = band.rise_sum, &fall_sum_ = band.fall_sum;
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

// The band-pass's delay, the middle of the average and the hysteresis beyond
// it, the look and the hold. The filters' delay is the mean of a rise's and
// a fall's, the same for both.
double ToneMatchedDetector::LagSteps(const Change& c, bool rise, const ToneBand& band) const {
  const float to = (rise ? c.plateau : c.this_mark) - c.space;
  const float level = to > 0 ? std::clamp((c.threshold + (rise ? c.hysteresis : -c.hysteresis) - c.space) / to, 0.05f, 0.95f) : 0.5f;
  return CrossingSteps(band, rise, level) + look_steps_ + hold_steps_ - 1;
}

void ToneMatchedDetector::Match(double dot_steps, double dot_mark_steps, double dot_gap_steps, bool at_once) {
  // Matched to the shorter of a dot's mark and gap: a light sender's dots
  // and a heavy one's gaps must still reach their level.
  const double shortest = std::clamp(std::min(dot_mark_steps, dot_gap_steps), kLeastBoxDots * dot_steps, dot_steps);
  const float spread = std::sqrt(space_var_), stands = spread > 0 ? (mark_level_ - space_) / spread : 1e9f;
  const double part = std::clamp((kSharpSpreads - stands) / (kSharpSpreads - kMatchedSpreads), kSharpestBox, 1.0f);
  // By a tenth at most at a time: a longer average still holds the mark
  // that has just ended, and a jump would key it again.
  const double wanted = kBoxDots * part * shortest;
  const double step = box_steps_ > 1 && !at_once ? std::clamp(wanted, 0.9 * box_steps_, 1.1 * box_steps_ + 1) : wanted;
  const int box = std::max(1, static_cast<int>(std::lround(step)));
  if (box != box_steps_) {  // the sum over the new length, of the latest base band
    box_steps_ = box;
    box_sum_ = 0;
    for (int k = 1; k <= box; ++k) {
      const std::complex<float> b = base_ring_[(ring_pos_ - static_cast<std::size_t>(k)) & ring_mask_];
      box_sum_ += std::complex<double>(b.real(), b.imag());
    }
  }
  const int smooth = std::max(1, static_cast<int>(std::lround(kSmoothBoxes * box_steps_)));
  if (smooth != smooth_steps_) {
    smooth_steps_ = smooth;
    smooth_sum_ = 0;
    for (int k = 1; k <= smooth; ++k) {
      const std::complex<float> b = sum_ring_[(ring_pos_ - static_cast<std::size_t>(k)) & ring_mask_];
      smooth_sum_ += std::complex<double>(b.real(), b.imag());
    }
  }
  look_steps_ = std::max(1, static_cast<int>(std::lround(kLookBoxes * (box_steps_ + smooth_steps_))));
  hold_steps_ = std::max(1, static_cast<int>(std::lround(kHoldDots * dot_steps)));
}

// Each step: the levels through the first moments and through long runs,
// the squelch, and the decision; at a change, the levels from the element
// that ended.
unsigned ToneMatchedDetector::Decide(float box, float seen, double dot, double dot_mark) {
  unsigned events = kNothing;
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
  const std::size_t now = ring_pos_ - 1, run = now - last_change_pos_;
  // After the signal, the mark level sinks toward the noise until the
  // squelch shuts; the threshold with it would let the noise key a last
  // dot. It stays where it was, or so many spreads above the noise.
  if (open_ && !keyed_ && static_cast<double>(run) > kLongRunDots * dot)
    threshold = std::max(threshold, std::min(changed_threshold_, space_ + kSilenceSpreads * spread0));
  if (++level_steps_ <= settle_steps_) {
    if (level_steps_ == 1) space_ = mark_level_ = box;
    Follow(space_, space_var_, box, 1.0 / static_cast<double>(level_steps_));
    return events;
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
  const bool was_open = open_;
  if (Squelch(box, seen, spread0)) events |= was_open ? kShut : kOpenedInMark;

  // Where the sender's grid puts no change (a mark ends after its one or
  // three units; a gap after one, three or seven), more of the other side
  // is asked for: in noise a dash split or a blip in a letter gap comes
  // anywhere, the sender's changes on the grid.
  float hysteresis = kLevelHysteresis * span;
  if (open_ && measured_gap_) {
    const double x = static_cast<double>(run) / dot, unit = keyed_ ? dot_mark / dot : 2 - dot_mark / dot;
    double off = std::min(std::fabs(x - unit), std::fabs(x - unit - 2));
    if (!keyed_) off = std::min(off, std::max(0.0, unit + 6 - x));
    hysteresis += static_cast<float>(kOffGridHysteresis * std::clamp((off - kOnGridDots) / (kOffGridDots - kOnGridDots), 0.0, 1.0)) * span;
  }
  const bool other = keyed_ ? seen < threshold - hysteresis : seen > threshold + hysteresis;
  held_ = other ? held_ + 1 : 0;
  if (held_ < hold_steps_) return events;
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
    const bool short_mark = keyed_ && open_ && static_cast<double>(run) < kLeastMarkDots * dot_mark;
    if ((keyed_ || full) && !short_mark) Learn(middle, span, spread0, spread1, trust);
  }
  last_change_pos_ = now;
  changed_threshold_ = threshold;
  marked_ = marked_ || (keyed_ && open_ && measured_gap_);
  keyed_ = !keyed_;
  change_ = {keyed_, open_, measured_gap_, solid, space_, threshold, hysteresis, plateau, this_mark};
  measured_gap_ = open_;
  return events | kChanged;
}

// Shut, and open up to the first change, the mark level is the peak (fast
// up, slowly down): the first mark meets the level it will reach. It opens on
// a peak far above the noise, or on the middles of the marks as told apart
// standing well above those of the spaces; shut, the levels are told apart
// still, so that on noise alone they are two halves of it. It shuts when the
// marks have stood too close to the spaces for a while. True when it opened
// in a mark (which then shows from its start) or shut.
bool ToneMatchedDetector::Squelch(float box, float seen, float spread0) {
  if (!open_ || !measured_gap_) {
    const double attack = kShutAttackS * step_rate_hz_, decay = open_ ? 4.0 * box_steps_ : kShutDecayS * step_rate_hz_;
    mark_level_ += static_cast<float>(1 / (box > mark_level_ ? attack : decay)) * (box - mark_level_);
    // After a signal, against the noise as its gaps showed it, forgotten
    // slowly (the band may grow quieter): shut, the spaces are the lower
    // half of the noise, whose peaks would open it.
    gone_space_ *= gone_keep_;
    gone_spread_ *= gone_keep_;
    const float floor = std::max(space_, gone_space_), spread = std::max(spread0, gone_spread_);
    bool opened_in_mark = false;
    if (!open_ && mark_level_ > kQuietLevel &&
        (mark_level_ - floor > kOpenPeakSpreads * spread || marks_middle_ - floor > kOpenSpreads * spread)) {
      open_ = true;
      opened_in_mark = keyed_;
      mark_var_ = space_var_;
    }
    shut_steps_ = 0;
    return opened_in_mark;
  }
  if (!marked_ && keyed_) {
    // Opened on the rise of a mark out of near silence, the peak may still
    // lie far below the mark: through the first mark it follows up, as the
    // decision sees it (the newest sum runs ahead and would end the mark).
    if (seen > mark_level_) mark_level_ += static_cast<float>(1 / (kShutAttackS * step_rate_hz_)) * (seen - mark_level_);
  } else if (mark_level_ < kQuietLevel || mark_level_ - space_ < kShutSpreads * spread0) {
    if (static_cast<double>(++shut_steps_) > kShutDots * dot_steps_ && !kept_open_) {
      open_ = measured_gap_ = marked_ = false;
      gone_space_ = space_;
      gone_spread_ = spread0;
      // The middles heard while open are the signal's: kept, they would
      // open the squelch again on the first blip of the noise.
      mark_middles_seen_ = space_middles_seen_ = 0;
      marks_middle_ = mark_level_;
      return true;
    }
  } else {
    shut_steps_ = 0;
  }
  return false;
}

// The level of the element that ends (keyed_ a mark) from its middle. Open,
// each level follows its middles, a middle far out (a burst, an element split
// by noise) counting as a few spreads out, and the spreads come from the steps
// between successive middles (a fade moves the level, not the spread). Shut,
// the levels are the means of the last few middles, so that they find the
// marks and the spaces within a few elements from anything the band held
// before; on noise alone they are two halves of the noise, too close to open.
void ToneMatchedDetector::Learn(float middle, float span, float spread0, float spread1, float trust) {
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
    // A fade: the marks wander from their slow mean further than from one
    // to the next. The level then follows them faster, as far as the noise
    // leaves room (a clean signal's follows at once anyway).
    marks_slow_ += kLevelGain * (middle - marks_slow_);
    marks_wander_ += kLevelGain * ((middle - marks_slow_) * (middle - marks_slow_) - marks_wander_);
    const float fading = std::clamp((marks_wander_ / std::max(mark_var_, 1e-20f) - kFadeFrom) / kFadeOver, 0.0f, 1.0f) *
                         std::clamp((kCleanTrust - trust) / kCleanOver, 0.0f, 1.0f);
    const float gain = kMarkGain + (kFadeGain - kMarkGain) * fading;
    mark_level_ += (gain + (1 - gain) * trust) * (middle - mark_level_);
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

}  // namespace platform
