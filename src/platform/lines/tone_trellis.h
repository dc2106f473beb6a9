// The tone detector's sequence decision: the marks and gaps the sender most
// likely keyed, found by a Viterbi search over marks of 1 and 3 dots and gaps
// of 1, 3 and 7, each mark scored by the base band over it, and decided a
// fixed lag behind the newest step.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform {

class ToneTrellis {
 public:
  explicit ToneTrellis(double step_rate_hz);

  // The sender as the timing knows it, in steps: the dot, and a dot's mark
  // (the weight in it); Settled: measured over enough marks that the
  // lengths keyed stand close to it (until then any length is likelier).
  void Follow(double dot_steps, double dot_mark_steps, bool settled);
  // The levels of the base band as another measure gives them: a mark's
  // amplitude, and the noise's variance per step of a long sum (a sum over N
  // steps spreads by N times it). Hold: they are taken as they are (the
  // squelch is shut: the marks the trellis would measure are the noise's);
  // else they are where the measures start from until the trellis has
  // measured marks and gaps of its own.
  void Prime(double amplitude, double noise_var, bool hold);
  // Forgets the elements heard: the search starts afresh from the next step.
  void Restart();

  // One step of the base band, numbered Step; true when the level decided
  // changed, to Mark() from Edge() on (a step of the base band).
  bool Step(std::complex<float> base, std::int64_t step);
  bool Mark() const { return mark_; }
  double Edge() const { return edge_; }
  // How far behind the newest step the level is decided, in steps.
  double LagSteps() const { return lag_steps_; }
  // The marks' amplitude as the marks decided measure it, and the noise as
  // the gaps decided do.
  double Amplitude() const { return amplitude_; }
  double NoiseVar() const { return noise_var_; }
  // The amplitude of a mark between two steps still kept (those of the
  // sub-units nearest them), against the noise given; 0 where too short.
  double AmplitudeBetween(double from_step, double to_step, double noise_var) const;
  // The marks' energy per dot over the noise.
  double DotSnr() const { return amplitude_ * amplitude_ * dot_steps_ / std::max(noise_var_, 1e-30); }

 private:
  // A sub-unit: the base band summed up to it, and the best mark and the best
  // gap ending there: their scores and where they began (entry numbers).
  struct Entry {
    std::int64_t at = 0;  // the step it closes
    std::complex<double> sum{};
    double mark = 0, gap = 0;
    std::int64_t mark_from = 0, gap_from = 0;
    double long_mark = 0;  // of the best mark ending here longer than any scored alone
    std::int64_t long_from = 0;
  };
  Entry& At(std::int64_t n) { return entries_[static_cast<std::size_t>(n) & kMask]; }
  const Entry& At(std::int64_t n) const { return entries_[static_cast<std::size_t>(n) & kMask]; }
  bool Kept(std::int64_t n) const { return n >= first_ && n > newest_ - static_cast<std::int64_t>(kEntries) + 1; }
  double Magnitude(std::int64_t from, std::int64_t to) const { return std::abs(At(to).sum - At(from).sum); }
  double PriorOf(const std::vector<double>& table, double dots) const;
  void Priors();
  void Update();
  void Decide();
  void MeasureMark(std::int64_t from, std::int64_t to);
  double AmplitudeOver(std::int64_t from, std::int64_t to, double noise_var, double& steps) const;
  std::int64_t EntryAt(double step) const;
  void MeasureGap(std::int64_t from, std::int64_t to);

  static constexpr std::size_t kEntries = 1024, kMask = kEntries - 1;
  static constexpr int kBins = 16;  // of the prior tables, per dot
  double step_rate_hz_;
  double dot_steps_ = 1, weight_dots_ = 0, lag_steps_ = 1;
  int sub_steps_ = 1, fill_ = 0;
  std::vector<Entry> entries_;
  std::int64_t newest_ = -1, first_ = 0, oldest_ = 0, reach_ = 0;
  std::complex<double> sum_{};
  std::int64_t step_ = 0;
  // Of the newest entry: the scores of a mark from each entry back to it,
  // the magnitudes of its whole parts of a dot counted back, and their
  // scores summed.
  std::vector<double> scores_, parts_, wholes_;
  // The best gap ending at an entry older than the longest gap scored
  // alone, and where it began: a pause goes on from it.
  double long_gap_ = 0;
  std::int64_t long_gap_from_ = -1, long_gap_scan_ = 0;
  double pause_dots_ = 0;  // how long that gap has gone on
  std::vector<double> mark_prior_, gap_prior_, mark_left_, gap_left_;
  double priced_weight_ = 1e9;
  bool settled_ = false, priced_settled_ = false;
  // The amplitude, followed in its logarithm as the marks decided measure
  // it (a Kalman filter of a level that wanders slowly), and the noise.
  double amplitude_ = 0, log_amplitude_ = 0, log_spread_ = 1, noise_var_ = 0;
  std::int64_t measured_at_ = 0;
  bool measured_ = false, hold_ = false;
  int noises_ = 0;  // parts of gaps measured
  bool mark_ = false;
  double edge_ = 0;
  std::int64_t edge_entry_ = 0, decided_to_ = 0;
};

}  // namespace platform
