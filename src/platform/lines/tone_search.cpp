// The search: blocks of 20 ms; per bin a high and a low mean of the block
// powers, each block going to the nearer one, so that a keyed tone scores its
// power while a steady carrier or noise scores little. A tone that stands out
// of the band's median for 200 ms is taken.
#include "platform/lines/tone_search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "platform/lines/tone_front_end.h"

namespace platform {

namespace {

constexpr double kClusterS = 0.3;
constexpr float kLockRatio = 6.0f;  // over the median score of the band
constexpr int kLockBlocks = 10;     // the same tone this long before it is taken
// A faint tone: its score stands this far over the band's median in most
// blocks (the noise's strongest bin seldom reaches it, and never for long),
// its high blocks at least the second figure times its low ones, and it is
// taken once the blocks where it does outnumber those where it does not by
// the third figure.
constexpr float kFaintRatio = 2.8f, kFaintDepth = 3.0f;
constexpr int kFaintBlocks = 30;
// Keyed: of the high blocks, at least this part follow a high one (the
// noise's: some 0.3; a tone keyed at 30 WPM, some 0.6), over the second
// figure's blocks. No tone is taken before the bins have heard the first
// figure's blocks: their means settle in a few times kClusterS.
constexpr float kLeastRuns = 0.45f, kRunGain = 0.02f;
constexpr int kWarmBlocks = 50;
constexpr int kTrackBins = 3;       // a drift is followed this far per block
constexpr double kTrackGain = 0.2;
constexpr int kRivalBins = 5;        // a tone this far away ...
constexpr float kRivalRatio = 2.0f;  // ... and this much stronger ...
constexpr int kRivalBlocks = 50;     // ... for a second takes over
constexpr float kHeardGain = 0.02f;  // of the part of the blocks the tone followed is heard in

}  // namespace

ToneSearch::ToneSearch(double step_rate_hz) {
  block_len_ = static_cast<int>(std::lround(kBlockS * step_rate_hz));
  for (int b = 0; b < kBins; ++b)
    coeff_[b] = static_cast<float>(2 * std::cos(2 * std::numbers::pi * (kLowHz + b * kBinSpacingHz) / step_rate_hz));
  cluster_gain_ = FollowerGain(kClusterS, 1 / kBlockS);
}

void ToneSearch::Forget() {
  bins_primed_ = false;
  blocks_ = 0;
  candidate_ = rival_ = faint_ = -1;
  candidate_blocks_ = rival_blocks_ = faint_blocks_ = 0;
}

ToneSearch::Found ToneSearch::Step(float x, double tone_hz) {
  for (int b = 0; b < kBins; ++b) {
    float s = x + coeff_[b] * s1_[b] - s2_[b];
    s2_[b] = s1_[b];
    s1_[b] = s;
  }
  if (++block_fill_ < block_len_) return {};
  return Block(tone_hz);
}

ToneSearch::Found ToneSearch::Block(double tone_hz) {
  block_fill_ = 0;
  const float norm = 1.0f / (static_cast<float>(block_len_) * static_cast<float>(block_len_));
  for (int b = 0; b < kBins; ++b) {
    float p = (s1_[b] * s1_[b] + s2_[b] * s2_[b] - coeff_[b] * s1_[b] * s2_[b]) * norm;
    s1_[b] = s2_[b] = 0;
    if (!bins_primed_) bin_peak_[b] = bin_floor_[b] = p;
    const bool high = 2 * p > bin_peak_[b] + bin_floor_[b];
    if (high)
      bin_peak_[b] += cluster_gain_ * (p - bin_peak_[b]);
    else
      bin_floor_[b] += cluster_gain_ * (p - bin_floor_[b]);
    // Keyed, the high blocks come in runs of an element; the noise's one at a time.
    highs_[b] += kRunGain * ((high ? 1.0f : 0.0f) - highs_[b]);
    runs_[b] += kRunGain * ((high && was_high_[b] ? 1.0f : 0.0f) - runs_[b]);
    was_high_[b] = high;
    // The difference of the means, weighted by the depth of the keying: a
    // steady carrier's fluctuation then scores like the noise under it.
    const float d = bin_peak_[b] - bin_floor_[b];
    score_[b] = bin_peak_[b] > 0 ? d * d / bin_peak_[b] : 0;
  }
  bins_primed_ = true;
  if (blocks_ < INT32_MAX) ++blocks_;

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
    return kLowHz + (b + offset) * kBinSpacingHz;
  };
  auto take = [&](int b) {
    candidate_blocks_ = rival_blocks_ = faint_blocks_ = 0;
    return Found{Found::kTake, refine(b), bin_peak_[b], bin_floor_[b]};
  };

  const int best = strongest(0, kBins - 1);
  if (tone_hz <= 0) {
    // The noise's strongest bin comes and goes a block at a time; a keyed
    // tone's high blocks come in runs of an element.
    auto keyed = [&](int b) { return runs_[b] > kLeastRuns * highs_[b]; };
    const bool warm = blocks_ >= kWarmBlocks;
    if (warm && present(best) && keyed(best) && candidate_ >= 0 && std::abs(best - candidate_) <= 1)
      ++candidate_blocks_;
    else
      candidate_blocks_ = warm && present(best) && keyed(best) ? 1 : 0;
    candidate_ = best;
    // The faint one's count goes up and down: the noise lowers a block now and then.
    const bool faint = warm && score_[best] > kFaintRatio * median && score_[best] > kQuietLevel * kQuietLevel &&
                       bin_peak_[best] > kFaintDepth * bin_floor_[best] && keyed(best);
    if (faint && faint_ >= 0 && std::abs(best - faint_) <= 1)
      ++faint_blocks_;
    else if (faint_blocks_ > 0)
      --faint_blocks_;
    else if (faint)
      faint_ = best, faint_blocks_ = 1;
    if (candidate_blocks_ >= kLockBlocks) return take(best);
    return faint_blocks_ >= kFaintBlocks ? take(faint_) : Found{};
  }
  Found found;
  const int here = static_cast<int>(std::lround((tone_hz - kLowHz) / kBinSpacingHz));
  const int near = strongest(here - kTrackBins, here + kTrackBins);
  // The tone followed still heard keyed, as a faint one is taken: else for
  // a while, it is the noise's.
  const bool heard = score_[near] > kFaintRatio * median && bin_peak_[near] > kFaintDepth * bin_floor_[near] &&
                     runs_[near] > kLeastRuns * highs_[near];
  unheard_blocks_ = heard ? 0 : unheard_blocks_ + 1;
  heard_part_ += kHeardGain * ((heard ? 1.0f : 0.0f) - heard_part_);
  // Within a bin the marks' turn follows the tone better than the bins can.
  if (present(near) && std::abs(refine(near) - tone_hz) > kBinSpacingHz / 2)
    found = {Found::kTrack, tone_hz + kTrackGain * (refine(near) - tone_hz), 0, 0};
  if (std::abs(best - near) > kRivalBins && score_[best] > kRivalRatio * score_[near] && present(best) &&
      (rival_ < 0 || std::abs(best - rival_) <= 1))
    ++rival_blocks_;
  else
    rival_blocks_ = 0;
  rival_ = best;
  return rival_blocks_ >= kRivalBlocks ? take(best) : found;
}

}  // namespace platform
