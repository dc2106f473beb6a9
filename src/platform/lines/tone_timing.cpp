// The timing: an edge dated by the most likely change of the base band near
// where the sum crossed the threshold; the dot and the weight from the two
// groups of the last marks' lengths; and the pull of each edge handed over
// toward the sender's grid of 1 and 3 dots, as far as the noise explains the
// elements' spread.
#include "platform/lines/tone_timing.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace platform {

namespace {

constexpr double kFirstDotS = 0.04;  // where the measure starts
constexpr double kMeasureGain = 0.3, kWeightGain = 0.05;  // of the dot and the weight, per mark
constexpr double kMostWeight = 0.5;  // of a dot, either way
// The finer measure is held between these parts of the coarse one (which
// the noise biases short at the start of a weak signal).
constexpr double kBelowCoarse = 0.95, kAboveCoarse = 1.3;
// An edge is looked for this many dots either side of where the sum crossed
// the threshold, against the phase of this many dots of the mark beside it.
constexpr double kRefineDots = 0.5, kPhaseDots = 0.5;
// The decoder samples the line about once a dot: a dot handed over short is
// missed, a gap handed over long ends the character. Each edge handed over
// is moved toward the sender's grid (marks and gaps of 1 or 3 dots; from
// kGridDots on, as heard) by kPull of the error of the element it ends, as
// far as the noise explains the elements' spread (a one-dot element as heard
// in noise spreads by about kNoiseSpreadDots over how many spreads the marks
// stand out), and never more than kMostPullDots.
constexpr double kFirstUnitVar = 0.01;  // of the one-dot lengths, in dots squared, until measured
constexpr double kGridDots = 5, kPull = 0.6, kNoiseSpreadDots = 2, kMostPullDots = 0.3, kJitterGain = 0.05;

}  // namespace

ToneTiming::ToneTiming(double step_rate_hz) : step_rate_hz_(step_rate_hz) {
  dot_mark_steps_ = dot_gap_steps_ = kFirstDotS * step_rate_hz_;
  SetDot(kFirstDotS * step_rate_hz_);
  Restart();
}

void ToneTiming::Restart() {
  unit_var_ = kFirstUnitVar;
  handed_ = false;
}

void ToneTiming::SetDot(double dot_steps) {
  dot_steps_ = std::clamp(dot_steps, kShortestDotS * step_rate_hz_, kLongestDotS * step_rate_hz_);
  heavy_steps_ = std::clamp(heavy_steps_, -kMostWeight / 2 * dot_steps_, kMostWeight / 2 * dot_steps_);
}

// The most likely change: the base band along the phase of the mark beside
// it, less half the mark level, summed over the mark's side of each
// candidate, is largest at the edge. Far sharper than where the sum over a
// dot crossed a threshold, whose slope is a dot long.
double ToneTiming::Refine(bool rise, double at, float mark, std::int64_t newest, const BaseBandView& view,
                          double half, int hold_steps) const {
  const double reach = kRefineDots * dot_steps_;
  // Not back past the previous edge: an element keeps at least a hold.
  const double after = last_edge_ + hold_steps;
  const double earliest = std::max({at - reach, (at + last_edge_) / 2, after, static_cast<double>(newest) - static_cast<double>(view.Reach())});
  const auto from = static_cast<std::int64_t>(std::ceil(earliest + half));
  const auto to = std::min(static_cast<std::int64_t>(at + reach + half), newest);
  if (to - from < 2) return std::max(at, after);
  auto base = [&](std::int64_t step) {
    const std::complex<float> b = view.Ago(static_cast<std::size_t>(newest - step));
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

// The last marks fall into two groups, dots and dashes, split where the
// groups of their logarithms lie furthest apart for their sizes. Whatever
// the weight, a dash is two dots longer than a dot's mark; how much longer
// than a dot a dot's mark is, is the weight. Medians: a mark split or merged
// by noise does not move them.
bool ToneTiming::Measure(double mark_steps, bool coarse) {
  if (mark_steps <= 0) return false;
  std::array<float, kMarks>& marks = coarse ? coarse_marks_ : marks_;
  int& seen = coarse ? coarse_seen_ : marks_seen_;
  marks[static_cast<std::size_t>(seen++ % kMarks)] = static_cast<float>(mark_steps);
  const int n = std::min(seen, kMarks);
  if (n < kFirstMarks) return false;
  std::array<float, kMarks> sorted = marks;
  std::sort(sorted.begin(), sorted.begin() + n);
  std::array<double, kMarks + 1> sum{};
  for (int i = 0; i < n; ++i) sum[i + 1] = sum[i] + std::log(sorted[i]);
  int split = 0;
  double best = 0;
  for (int k = kLeastGroup; k <= n - kLeastGroup; ++k) {
    const double apart = (sum[n] - sum[k]) / (n - k) - sum[k] / k, score = k * (n - k) * apart * apart;
    if (score > best) best = score, split = k;
  }
  if (split == 0) return false;
  auto median = [&](int from, int to) { return 0.5 * (sorted[(from + to - 1) / 2] + sorted[(from + to) / 2]); };
  const double dot_mark = median(0, split), dash = median(split, n);
  if (dash < 1.8 * dot_mark || dash > 6 * dot_mark) return false;  // not dots and dashes
  const double dot = std::clamp((dash - dot_mark) / 2, kShortestDotS * step_rate_hz_, kLongestDotS * step_rate_hz_);
  const double excess = std::clamp(dot_mark - dot, -kMostWeight * dot, kMostWeight * dot);
  if (coarse) {
    coarse_dot_steps_ = coarse_dot_steps_ > 0 ? coarse_dot_steps_ + kMeasureGain * (dot - coarse_dot_steps_) : dot;
    heavy_steps_ += std::max(1.0 / ++weighed_, kWeightGain) * (excess / 2 - heavy_steps_);
    // The first measure is the coarse one's; the finer one takes the dot from there.
    if (!fine_) {
      dot_mark_steps_ = dot + excess;
      dot_gap_steps_ = dot - excess;
      SetDot(dot_steps_ + kMeasureGain * (dot - dot_steps_));
      return true;
    }
  } else {
    // Held near the coarse measure: the finer one's marks are keyed to the
    // dot they are measured with, and a dot far off would keep itself.
    fine_ = true;
    const double next = dot_steps_ + kMeasureGain * (dot - dot_steps_);
    SetDot(coarse_dot_steps_ > 0 ? std::clamp(next, kBelowCoarse * coarse_dot_steps_, kAboveCoarse * coarse_dot_steps_) : next);
  }
  dot_mark_steps_ = dot_steps_ + 2 * heavy_steps_;
  dot_gap_steps_ = dot_steps_ - 2 * heavy_steps_;
  return true;
}

// The mark starts later and ends earlier by half the excess. Once the
// sender is measured, each edge is moved toward where the grid puts it after
// the edge before, both as heard, by the part of the one-dot lengths' spread
// that the noise explains: a late edge lengthens one element and shortens
// the next, so the move shares an edge's error with the two elements beside
// it, and a dot measured a little off moves every edge alike instead of
// adding up.
double ToneTiming::HandOver(double edge_at, bool mark, double stands) {
  double at = edge_at + (mark ? heavy_steps_ : -heavy_steps_);
  const double heard = (at - heard_at_) / dot_steps_;
  heard_at_ = at;
  if (handed_ && weighed_ >= kFirstMarks && heard < kGridDots) {
    if (heard < 2) unit_var_ += kJitterGain * ((heard - 1) * (heard - 1) - unit_var_);
    // The noise's spread from how far the full marks stand above theirs:
    // a clean signal's marks hardly move however the sender times them.
    const double noise = std::min(kNoiseSpreadDots * kNoiseSpreadDots / (stands * stands) / std::max(unit_var_, 1e-9), 1.0);
    const double grid = heard < 2 ? 1 : 3;
    at += std::clamp(kPull * noise * (grid - heard), -kMostPullDots, kMostPullDots) * dot_steps_;
  }
  handed_ = true;
  return at;
}

}  // namespace platform
