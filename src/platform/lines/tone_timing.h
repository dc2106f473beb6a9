// The sender's timing as the tone detector hears it: each change dated where
// the base band most likely changed, the dot and the weight from the lengths
// of the marks, and each edge handed over pulled toward the sender's grid.
#pragma once

#include <array>
#include <cstdint>

#include "platform/lines/tone_front_end.h"

namespace platform {

class ToneTiming {
 public:
  // The dot's bounds (60 to 8 WPM).
  static constexpr double kShortestDotS = 0.02, kLongestDotS = 0.15;

  explicit ToneTiming(double step_rate_hz);

  // The sender: the dot, a dot's mark and gap, and half the excess of a
  // mark (the weight, taken off each edge), in steps.
  double DotSteps() const { return dot_steps_; }
  double DotMarkSteps() const { return dot_mark_steps_; }
  double DotGapSteps() const { return dot_gap_steps_; }
  double HeavySteps() const { return heavy_steps_; }

  // Where the edge near At (a step of the band-pass's input) lies in the
  // base band Base, whose newest step is Newest, for an edge going up
  // (Rise) to or down from a mark of level Mark; not before the previous
  // edge and a hold after it. Half_steps: the band-pass's delay to half.
  double Refine(bool rise, double at, float mark, std::int64_t newest, const BaseBandView& base, double half_steps,
                int hold_steps) const;
  // The latest edge dated, in steps.
  double LastEdge() const { return last_edge_; }
  void SetLastEdge(double at) { last_edge_ = at; }

  // A mark of the sender's as the sums heard it, Mark_steps long as dated:
  // true when it measured the dot or the weight again (the detection then
  // follows them). It gives the weight, the dot until MeasureFine does, and
  // holds the finer measure of the dot near its own.
  bool Measure(double mark_steps) { return Measure(mark_steps, true); }
  // A mark as a finer decision heard it (one that keys its lengths to the
  // dot it is given): the dot only.
  bool MeasureFine(double mark_steps) { return Measure(mark_steps, false); }
  int Weighed() const { return weighed_; }  // marks as the sums heard them that measured

  // The change of the level out (to Mark) dated Edge_at, with the weight
  // taken back and, once the sender is measured, pulled toward the grid as
  // far as the noise explains the spread: Stands is how many of their
  // spreads the marks stand out. The edge as handed over, in steps.
  double HandOver(double edge_at, bool mark, double stands);
  // The grid starts again from the next edge handed over.
  void Forget() { handed_ = false; }
  void Restart();

 private:
  bool Measure(double mark_steps, bool coarse);
  void SetDot(double dot_steps);

  double step_rate_hz_;
  double dot_steps_ = 1, dot_mark_steps_ = 1, dot_gap_steps_ = 1, heavy_steps_ = 0;
  // The last marks, of which the first kFirstMarks give a first measure,
  // each of the two groups of dots and dashes at least kLeastGroup of them.
  static constexpr int kMarks = 16, kFirstMarks = 6, kLeastGroup = 3;
  std::array<float, kMarks> marks_{}, coarse_marks_{};
  int marks_seen_ = 0, coarse_seen_ = 0, weighed_ = 0;
  double coarse_dot_steps_ = 0;
  bool fine_ = false;  // the finer measure has measured
  double last_edge_ = 0;
  // The last change handed over (in steps) and the one-dot lengths' spread, for the pull toward the grid.
  double heard_at_ = 0, unit_var_ = 0;
  bool handed_ = false;
};

}  // namespace platform
