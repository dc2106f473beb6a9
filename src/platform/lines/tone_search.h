// The search of `tone auto`: Goertzel blocks over 300..1200 Hz, per bin the
// keyed strength and whether its strong blocks come in runs, so that a keyed
// tone is taken (a faint one once it has stood out for longer) and a steady
// carrier or the noise is not; once a tone is taken, its drift and a
// stronger rival.
#pragma once

#include <array>

namespace platform {

class ToneSearch {
 public:
  static constexpr double kLowHz = 300, kHighHz = 1200, kBinSpacingHz = 10;
  static constexpr int kBins = static_cast<int>((kHighHz - kLowHz) / kBinSpacingHz) + 1;
  static constexpr double kBlockS = 0.02;  // of the Goertzel blocks

  explicit ToneSearch(double step_rate_hz);

  // What a block found: a tone to take (with the block powers of its marks
  // and its spaces), or the tone followed moved to Hz.
  struct Found {
    enum Kind { kNothing, kTake, kTrack } kind = kNothing;
    double hz = 0;
    float peak_power = 0, floor_power = 0;
  };
  // One step of the working rate. Tone_hz: the tone followed, 0 while none is.
  Found Step(float x, double tone_hz);
  // What the blocks heard so far is forgotten: a tone that has gone quiet
  // no longer outscores one keyed now.
  void Forget();
  // The tone followed has been heard keyed within the last Seconds.
  bool HeardWithin(double seconds) const { return unheard_blocks_ * kBlockS < seconds; }
  // The part of the blocks of the last second or so it was heard in.
  float HeardPart() const { return heard_part_; }

 private:
  Found Block(double tone_hz);

  int block_len_ = 0, block_fill_ = 0;
  std::array<float, kBins> coeff_{}, s1_{}, s2_{}, bin_peak_{}, bin_floor_{}, score_{}, sorted_{};
  std::array<float, kBins> highs_{}, runs_{};  // of the blocks: high ones, and high ones after a high one
  std::array<bool, kBins> was_high_{};
  float cluster_gain_ = 0;
  bool bins_primed_ = false;
  int blocks_ = 0;  // since the bins were primed
  int candidate_ = -1, candidate_blocks_ = 0;
  int rival_ = -1, rival_blocks_ = 0;
  int faint_ = -1, faint_blocks_ = 0;
  int unheard_blocks_ = 0;
  float heard_part_ = 0;
};

}  // namespace platform
