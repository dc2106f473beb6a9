// The tone detector's decision: the base band summed over about a dot of the
// sender (the matched filter of a keyed tone of unknown phase), told apart
// into marks and spaces against a threshold placed from their levels and
// spreads, behind a squelch that keeps the noise alone from keying.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/lines/tone_front_end.h"
#include "platform/lines/tone_timing.h"

namespace platform {

class ToneMatchedDetector {
 public:
  explicit ToneMatchedDetector(double step_rate_hz);

  // What the decision knew when the level as told apart changed.
  struct Change {
    bool rise = false;      // a mark began
    bool open = false;      // the squelch was open
    bool measured = false;  // the element that ended began open: it is the sender's
    bool solid = false;     // a mark that ended stood among the marks in its middle
    float space = 0, threshold = 0, hysteresis = 0;
    float plateau = 0;    // the level a long mark reaches
    float this_mark = 0;  // the level of the mark that ended
  };
  enum Event : unsigned { kNothing = 0, kOpenedInMark = 1, kShut = 2, kChanged = 4 };

  // One step of the base band, for a sender of Dot_steps whose dot's mark
  // is Dot_mark_steps: the events it made, in the order listed.
  unsigned Step(std::complex<float> base, double dot_steps, double dot_mark_steps);
  const Change& LastChange() const { return change_; }

  // Steps from the sender's edge (at the band-pass's input) to the decision
  // on it for a change like Change going up (Rise) or down: the band-pass
  // and the sums, the hysteresis, the look and the hold.
  double LagSteps(const Change& change, bool rise, const ToneBand& band) const;
  // The sums matched to the sender's dot and the shorter of its mark and gap.
  // At_once: no mark has ended into the sums yet, which may take the new lengths whole.
  void Match(double dot_steps, double dot_mark_steps, double dot_gap_steps, bool at_once = false);

  BaseBandView History() const { return {base_ring_.data(), ring_mask_, ring_pos_ - 1}; }
  int HoldSteps() const { return hold_steps_; }
  bool Open() const { return open_; }
  bool InMark() const { return open_ && keyed_; }
  // How many of the marks' spreads the mark level stands above the spaces.
  float Stands() const { return (mark_level_ - space_) / std::max(std::sqrt(mark_var_), 1e-12f); }

  // The marks' amplitude, and the noise's variance per step of a long sum
  // of the base band (a sum over N steps spreads by N times it), as the
  // levels of the sums give them.
  double MarkAmplitude() const { return mark_level_; }
  double NoiseVar() const;

  // Another measure still hears the signal: the squelch does not shut.
  void KeepOpen(bool kept) { kept_open_ = kept; }

  // A start from nothing: levels, squelch and the base band forgotten.
  void Restart();
  void Clear();
  // The levels from the block powers of a search that heard the keying,
  // and the squelch open: the search took the tone for its keying, so a
  // weak signal is heard from the moment it is taken.
  void Prime(float peak_power, float floor_power);

 private:
  unsigned Decide(float box, float seen, double dot, double dot_mark);
  bool Squelch(float box, float seen, float spread0);
  void Learn(float middle, float span, float spread0, float spread1, float trust);
  double CrossingSteps(const ToneBand& band, bool rise, float level) const;

  double step_rate_hz_;
  // The band-pass's base band and its sums over the box, sized for the longest element.
  std::vector<std::complex<float>> base_ring_, sum_ring_;
  std::vector<float> box_ring_;
  std::size_t ring_mask_ = 0, ring_pos_ = 0;
  std::complex<double> box_sum_{}, smooth_sum_{};
  int box_steps_ = 1, smooth_steps_ = 1, look_steps_ = 1, hold_steps_ = 1, held_ = 0;

  float space_ = 0, space_var_ = 0, mark_level_ = 0, mark_var_ = 0, marks_middle_ = 0;
  float marks_slow_ = 0, marks_wander_ = 0;  // the marks' slow mean, and their spread about it
  float gone_space_ = 0, gone_spread_ = 0;  // the spaces' level and spread when the squelch last shut
  float gone_keep_ = 1;  // of them, per step while shut
  float plateau_ = 1;  // what a long mark reaches, in mark levels above the space
  std::uint64_t level_steps_ = 0, settle_steps_ = 1, shut_steps_ = 0;
  static constexpr int kMiddles = 7;  // the last middles of marks and of spaces
  std::array<float, kMiddles> mark_middles_{}, space_middles_{};
  int mark_middles_seen_ = 0, space_middles_seen_ = 0;
  bool open_ = false, keyed_ = false;  // the squelch, and the level as told apart
  bool kept_open_ = false;
  bool marked_ = false;  // open, a mark that began open has ended
  bool measured_gap_ = false;  // the latest change came while open: the element since is the sender's
  std::size_t last_change_pos_ = 0;  // of the rings
  float changed_threshold_ = 0;  // the threshold at the latest change
  double dot_steps_ = 1;  // of the sender, as the latest step was given it
  Change change_;
};

}  // namespace platform
