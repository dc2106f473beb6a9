// The sequence decision: the base band is summed over sub-units of an eighth
// of a dot; at each sub-unit the best mark and the best gap ending there are
// found from every start a mark or gap could have (a semi-Markov Viterbi
// search), a mark scored by the likelihood of a tone of unknown phase over it
// against the noise, each length by how likely the sender keys it. The level
// a lag behind is read off the best path through the newest sub-unit, the
// element under way there still going on. The marks and gaps decided measure
// the amplitude and the noise the scores take.
#include "platform/lines/tone_trellis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace platform {

namespace {

constexpr double kSubsPerDot = 8;
constexpr double kLagDots = 2;
// The lengths the sender keys, in dots: marks of 1 and 3, gaps of 1, 3 and
// 7, each spread by kSpread plus kSpreadPart of it; any other length from
// kShortestDots up to the longest scored alone (kLongestDots) by kAnyLength
// of the whole, and a longer mark or gap (a key-down, a pause) by kLonger.
constexpr double kSpread = 0.08, kSpreadPart = 0.03;
constexpr double kDots[2] = {0.55, 0.45}, kGaps[3] = {0.6, 0.3, 0.1};
constexpr double kAnyLength = 0.002, kLonger = 0.01, kShortestDots = 0.4, kLongestDots = 10;
// Until the sender is measured, the spreads are so many times wider.
constexpr double kUnsettled = 2.5;
// The log odds of a mark after a pause of kPauseDots, less kPausePerDot for
// every dot more, down to the third figure.
constexpr double kAfterPause = -6, kPauseDots = 25, kPausePerDot = 0.3, kMostAfterPause = -16;
// The scores count the noise as 1 / kDataWeight of itself (the lengths'
// odds would otherwise outweigh what was heard: found by measuring weak
// signals' copy), and as if the marks stood no higher above it than
// kMostDotSnr in energy per dot (a strong signal is as plain, and an odd
// mark costs it no more than a weak one's would).
constexpr double kDataWeight = 2, kMostDotSnr = 200;
// A mark's amplitude from its middle, its ends left out by kTrimDots; the
// amplitude's logarithm wanders by kWander per second (squared), and a
// mark's measure of it spreads by the noise over its length and at least
// by kLeastSpread; one further off than kOutlier spreads counts for less.
constexpr double kTrimDots = 0.2, kWander = 0.001, kLeastSpread = 0.02, kOutlier = 3;
// The noise from the middles of the gaps decided, a dot at a time, a gap's
// ends left out by kGapTrimDots (the band-pass rings after a mark). Each
// part counts as at most kNoiseClip times the noise (a mark lost in it moves
// the measure little); of the noise alone, the mean so clipped is
// 1 - exp(-kNoiseClip) of it. The first few at once.
constexpr double kNoiseGain = 0.05, kGapTrimDots = 1.0, kNoiseClip = 2.5, kClippedMean = 0.917915;
constexpr int kFirstNoises = 4;
constexpr double kNever = -std::numeric_limits<double>::infinity();

// log I0(x), within a few parts in a thousand.
double LogBesselI0(double x) {
  if (x < 3.75) {
    const double t = x * x / 14.0625;
    return std::log(1 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813))))));
  }
  return x - 0.5 * std::log(2 * std::numbers::pi * x) + std::log1p(1 / (8 * x) + 9 / (128 * x * x));
}

double Normal(double x, double mean, double spread) {
  const double z = (x - mean) / spread;
  return std::exp(-0.5 * z * z) / (spread * std::sqrt(2 * std::numbers::pi));
}

}  // namespace

ToneTrellis::ToneTrellis(double step_rate_hz)
    : step_rate_hz_(step_rate_hz), entries_(kEntries), scores_(kEntries, 0.0), parts_(kEntries, 0.0), wholes_(kEntries, 0.0) {
  const auto bins = static_cast<std::size_t>(kLongestDots * kBins) + 2;
  mark_prior_.assign(bins, 0.0);
  gap_prior_.assign(bins, 0.0);
  mark_left_.assign(bins, 0.0);
  gap_left_.assign(bins, 0.0);
  Follow(0.04 * step_rate_hz_, 0.04 * step_rate_hz_, false);
  Restart();
}

void ToneTrellis::Follow(double dot_steps, double dot_mark_steps, bool settled) {
  settled_ = settled;
  dot_steps_ = dot_steps;
  weight_dots_ = (dot_mark_steps - dot_steps) / dot_steps;
  sub_steps_ = std::max(1, static_cast<int>(std::lround(dot_steps / kSubsPerDot)));
  lag_steps_ = kLagDots * dot_steps;
  if (std::fabs(weight_dots_ - priced_weight_) > 0.02 || settled_ != priced_settled_) Priors();
}

// The log odds of each length, and of an element under way going on at
// least so long.
void ToneTrellis::Priors() {
  priced_weight_ = weight_dots_;
  priced_settled_ = settled_;
  const double w = weight_dots_, bin = 1.0 / kBins, loose = settled_ ? 1 : kUnsettled;
  const double s0 = loose * kSpread, s1 = loose * kSpreadPart, any = std::min(loose * loose * kAnyLength, 0.3);
  const std::size_t n = mark_prior_.size();
  auto spread = [&](double dots) { return s0 + s1 * dots; };
  std::vector<double>* tables[2] = {&mark_prior_, &gap_prior_};
  std::vector<double>* lefts[2] = {&mark_left_, &gap_left_};
  for (int kind = 0; kind < 2; ++kind) {
    std::vector<double>& p = *tables[kind];
    for (std::size_t b = 0; b < n; ++b) {
      const double d = static_cast<double>(b) * bin;
      double density = d >= kShortestDots ? any / kLongestDots : 0;
      if (kind == 0) {
        for (int k = 0; k < 2; ++k) density += (1 - any - kLonger) * kDots[k] * Normal(d, 1 + 2 * k + w, spread(1 + 2 * k));
      } else {
        const double units[3] = {1, 3, 7};
        for (int k = 0; k < 3; ++k) density += (1 - any - kLonger) * kGaps[k] * Normal(d, units[k] - w, spread(units[k]));
      }
      p[b] = std::max(density * bin, 1e-300);
    }
    std::vector<double>& left = *lefts[kind];
    double sum = kLonger;
    for (std::size_t b = n; b-- > 0;) {
      sum += p[b];
      left[b] = std::log(sum);
    }
    for (double& x : p) x = std::log(x);
  }
}

double ToneTrellis::PriorOf(const std::vector<double>& table, double dots) const {
  const auto b = static_cast<std::size_t>(std::lround(dots * kBins));
  return b < table.size() ? table[b] : kNever;
}

void ToneTrellis::Prime(double amplitude, double noise_var, bool hold) {
  hold_ = hold;
  if (hold) noises_ = 0, measured_ = false;
  if (noises_ == 0) noise_var_ = noise_var;
  if (!measured_) {
    amplitude_ = std::max(amplitude, 1e-9);
    log_amplitude_ = std::log(amplitude_);
    log_spread_ = 1;
  }
}

void ToneTrellis::Restart() {
  first_ = newest_ + 1;
  newest_ = first_;
  Entry& e = At(first_);
  e = {};
  e.at = step_;
  e.sum = sum_;
  e.mark_from = e.gap_from = e.long_from = first_;
  e.long_mark = kNever;
  fill_ = 0;
  long_gap_ = kNever;
  long_gap_from_ = -1;
  long_gap_scan_ = first_;
  mark_ = false;
  decided_to_ = step_;
  edge_entry_ = first_;
  measured_ = false;
}

bool ToneTrellis::Step(std::complex<float> base, std::int64_t step) {
  step_ = step;
  sum_ += std::complex<double>(base.real(), base.imag());
  if (++fill_ < sub_steps_) return false;
  fill_ = 0;
  ++newest_;
  Entry& e = At(newest_);
  e = {};
  e.at = step_;
  e.sum = sum_;
  e.mark = e.gap = e.long_mark = kNever;
  e.mark_from = e.gap_from = e.long_from = newest_;
  Update();
  const bool was = mark_;
  Decide();
  return mark_ != was;
}

// The best mark and the best gap ending at the newest entry.
void ToneTrellis::Update() {
  const std::int64_t j = newest_, c = static_cast<std::int64_t>(kSubsPerDot);
  Entry& e = At(j);
  oldest_ = std::max(first_, j - static_cast<std::int64_t>(kEntries) + 2);
  reach_ = 0;
  while (j - reach_ - 1 >= oldest_ && static_cast<double>(e.at - At(j - reach_ - 1).at) <= kLongestDots * dot_steps_) ++reach_;
  // A mark from an entry to the newest: its phase free in each part of about
  // a dot (the mixer may be a hertz or so off the tone, which over a dash
  // would cost a strong signal more than a split), the parts counted back
  // from the newest entry, the rest alone or, shorter than half a part, with
  // the last whole one.
  const double q = std::max(noise_var_ / kDataWeight, amplitude_ * amplitude_ * dot_steps_ / kMostDotSnr) + 1e-30;
  const double x = 2 * amplitude_ / q, a2 = amplitude_ * amplitude_ / q;
  wholes_[0] = 0;
  for (std::int64_t p = 0; (p + 1) * c <= reach_; ++p) {
    const auto u = static_cast<std::size_t>(p);
    parts_[u] = Magnitude(j - (p + 1) * c, j - p * c);
    wholes_[u + 1] = wholes_[u] + LogBesselI0(x * parts_[u]);
  }
  double long_start = kNever;
  std::int64_t long_start_from = j;
  for (std::int64_t k = 1; k <= reach_; ++k) {
    const std::int64_t i = j - k, m = k / c, r = k % c, whole = r == 0 || m == 0 || 2 * r >= c ? m : m - 1;
    const Entry& s = At(i);
    double score = wholes_[static_cast<std::size_t>(whole)] - static_cast<double>(e.at - s.at) * a2;
    if (whole * c < k) score += LogBesselI0(x * Magnitude(i, j - whole * c));
    scores_[static_cast<std::size_t>(k)] = score;
    const double dots = static_cast<double>(e.at - s.at) / dot_steps_;
    const bool start = i == first_;  // the first element may have begun before
    if (s.gap > kNever) {
      const double mark = s.gap + score;
      const double with_prior = mark + (start ? 0 : PriorOf(mark_prior_, dots));
      if (with_prior > e.mark) e.mark = with_prior, e.mark_from = i;
      if (dots > kLongestDots - 1 && mark > long_start) long_start = mark, long_start_from = i;
    }
    if (s.mark > kNever) {
      const double gap = s.mark + (start ? 0 : PriorOf(gap_prior_, dots));
      if (gap > e.gap) e.gap = gap, e.gap_from = i;
    }
  }
  // A key-down longer than any scored alone goes on a part at a time.
  e.long_mark = long_start + std::log(kLonger);
  e.long_from = long_start_from;
  if (j - c >= oldest_ && At(j - c).long_mark > kNever) {
    const Entry& s = At(j - c);
    const double go_on = s.long_mark + wholes_[1] - static_cast<double>(e.at - s.at) * a2;
    if (go_on > e.long_mark) e.long_mark = go_on, e.long_from = s.long_from;
  }
  if (e.long_mark > e.mark) e.mark = e.long_mark, e.mark_from = e.long_from;
  // A pause: a gap from any mark older than the longest scored alone.
  for (; long_gap_scan_ < j && static_cast<double>(e.at - At(long_gap_scan_).at) > kLongestDots * dot_steps_; ++long_gap_scan_) {
    const Entry& s = At(long_gap_scan_);
    const double from_start = long_gap_scan_ == first_ ? 0 : std::log(kLonger);
    if (s.mark + from_start > long_gap_) long_gap_ = s.mark + from_start, long_gap_from_ = long_gap_scan_;
  }
  // A mark after a pause needs more of what is heard: the noise of a long
  // silence has many chances to look like one.
  if (long_gap_from_ >= 0) {
    // The longer the pause, the more (it has had the more chances).
    pause_dots_ = Kept(long_gap_from_) ? static_cast<double>(e.at - At(long_gap_from_).at) / dot_steps_ : pause_dots_ + static_cast<double>(sub_steps_) / dot_steps_;
    const double gap = long_gap_ + (pause_dots_ > kPauseDots ? std::max(kAfterPause - kPausePerDot * (pause_dots_ - kPauseDots), kMostAfterPause) : 0);
    if (gap > e.gap) e.gap = gap, e.gap_from = long_gap_from_;
  }
}

// The level at the lag behind the newest entry, on the best path through
// it with the element under way there still going on.
void ToneTrellis::Decide() {
  const std::int64_t j = newest_;
  const Entry& e = At(j);
  const double target = static_cast<double>(e.at) - lag_steps_;
  if (target <= static_cast<double>(decided_to_)) return;
  double best = kNever;
  bool state = false;
  std::int64_t from = first_;
  auto left = [&](const std::vector<double>& table, double dots) {
    const auto b = static_cast<std::size_t>(std::lround(dots * kBins));
    return b < table.size() ? table[b] : std::log(kLonger);
  };
  for (std::int64_t k = 1; k <= reach_; ++k) {
    const std::int64_t i = j - k;
    const Entry& s = At(i);
    const double dots = static_cast<double>(e.at - s.at) / dot_steps_;
    const bool start = i == first_;
    const double mark = s.gap + scores_[static_cast<std::size_t>(k)] + (start ? 0 : left(mark_left_, dots));
    const double gap = s.mark + (start ? 0 : left(gap_left_, dots));
    if (mark > best) best = mark, state = true, from = i;
    if (gap > best) best = gap, state = false, from = i;
  }
  if (e.long_mark > best) best = e.long_mark, state = true, from = e.long_from;
  if (long_gap_from_ >= 0 && long_gap_ > best) state = false, from = long_gap_from_;
  // Back along the path to the element that holds the target.
  for (int hops = 0; hops < static_cast<int>(kEntries) && from > oldest_ && static_cast<double>(At(from).at) > target; ++hops) {
    const Entry& s = At(from);
    from = state ? s.gap_from : s.mark_from;
    state = !state;
  }
  const std::int64_t decided = decided_to_;
  decided_to_ = static_cast<std::int64_t>(target);
  if (state == mark_) return;
  // The path may have moved since: the change comes no earlier than what was decided.
  while (from < j && At(from).at < decided) ++from;
  if (Kept(edge_entry_) && edge_entry_ != first_ && !hold_) {
    if (mark_) MeasureMark(edge_entry_, from);
    else MeasureGap(edge_entry_, from);
  }
  mark_ = state;
  edge_entry_ = from;
  edge_ = static_cast<double>(At(from).at);
}

// A mark's amplitude between two entries, a dot at a time (the noise's part
// of each square taken out); Steps: how many steps that took in.
double ToneTrellis::AmplitudeOver(std::int64_t from, std::int64_t to, double noise_var, double& steps) const {
  double amplitude = 0;
  steps = 0;
  for (std::int64_t i = from; i < to;) {
    std::int64_t k = i + 1;
    while (k < to && static_cast<double>(At(k).at - At(i).at) < dot_steps_) ++k;
    if (to - k < (k - i) / 2) k = to;  // a short rest goes with the part before
    const double n = static_cast<double>(At(k).at - At(i).at), power = std::norm(At(k).sum - At(i).sum) / n;
    amplitude += n * std::sqrt(std::max(power - noise_var, 0.0) / n);
    steps += n;
    i = k;
  }
  return steps > 0 ? amplitude / steps : 0;
}

// The newest entry at or before a step (the oldest kept, if none is).
std::int64_t ToneTrellis::EntryAt(double step) const {
  std::int64_t low = std::max(first_, newest_ - static_cast<std::int64_t>(kEntries) + 2), high = newest_;
  while (low < high) {
    const std::int64_t middle = (low + high + 1) / 2;
    if (static_cast<double>(At(middle).at) <= step) low = middle;
    else high = middle - 1;
  }
  return low;
}

double ToneTrellis::AmplitudeBetween(double from_step, double to_step, double noise_var) const {
  const std::int64_t from = EntryAt(from_step), to = EntryAt(to_step);
  if (to <= from || static_cast<double>(At(to).at - At(from).at) < 0.4 * dot_steps_) return 0;
  double steps = 0;
  return AmplitudeOver(from, to, noise_var, steps);
}

// A mark's amplitude from its middle, followed as sure as the noise leaves it.
void ToneTrellis::MeasureMark(std::int64_t from, std::int64_t to) {
  const double trim = kTrimDots * dot_steps_;
  const std::int64_t begin = At(from).at, end = At(to).at;
  while (from < to && static_cast<double>(At(from).at - begin) < trim) ++from;
  while (to > from && static_cast<double>(end - At(to).at) < trim) --to;
  if (to <= from || static_cast<double>(At(to).at - At(from).at) < 0.4 * dot_steps_) return;
  double steps = 0;
  const double amplitude = AmplitudeOver(from, to, noise_var_, steps);
  // The logarithm of a mark's amplitude spreads by about the noise's part
  // of its square, halved.
  const double spread = noise_var_ / (2 * steps * amplitude_ * amplitude_) + kLeastSpread;
  const double dt = measured_ ? static_cast<double>(At(to).at - measured_at_) / step_rate_hz_ : 0;
  const double innovation = std::log(std::max(amplitude, 1e-6 * amplitude_)) - log_amplitude_;
  log_spread_ += kWander * std::max(dt, 0.0);
  double s = log_spread_ + spread;
  // Far off, a mark of the noise's or a split: heard, but little.
  if (innovation * innovation > kOutlier * kOutlier * s) s *= innovation * innovation / (kOutlier * kOutlier * s);
  const double gain = log_spread_ / s;
  log_amplitude_ += gain * innovation;
  log_spread_ *= 1 - gain;
  amplitude_ = std::exp(log_amplitude_);
  measured_at_ = At(to).at;
  measured_ = true;
}

// The noise from a gap's middle, a dot at a time.
void ToneTrellis::MeasureGap(std::int64_t from, std::int64_t to) {
  const double trim = kGapTrimDots * dot_steps_;
  const std::int64_t begin = At(from).at, end = At(to).at;
  while (from < to && static_cast<double>(At(from).at - begin) < trim) ++from;
  while (to > from && static_cast<double>(end - At(to).at) < trim) --to;
  for (std::int64_t i = from; i < to;) {
    std::int64_t k = i + 1;
    while (k < to && static_cast<double>(At(k).at - At(i).at) < dot_steps_) ++k;
    const double n = static_cast<double>(At(k).at - At(i).at);
    if (n < 0.5 * dot_steps_) break;
    const double power = std::norm(At(k).sum - At(i).sum) / n;
    const double gain = noises_ < kFirstNoises ? 1.0 / (noises_ + 1) : kNoiseGain;
    noise_var_ += gain * (noises_ < kFirstNoises ? power : std::min(power, kNoiseClip * noise_var_) / kClippedMean) - gain * noise_var_;
    ++noises_;
    i = k;
  }
}

}  // namespace platform
