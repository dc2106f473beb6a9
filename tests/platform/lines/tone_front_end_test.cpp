// The tone detector's front end: what reaches the base band of a tone at the
// rates a sound card gives, what the anti-alias filter and the band-pass keep
// out, the mixer following a tone a little off, and the band for the dot.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "platform/lines/tone_front_end.h"

using namespace platform;

namespace {

// The base band's magnitude after a second of a steady tone of amplitude 0.5.
double BaseMagnitude(ToneFrontEnd& front, double rate_hz, double in_hz, bool in_mark = false, double seconds = 1) {
  std::complex<float> base{};
  const auto count = static_cast<std::size_t>(seconds * rate_hz);
  for (std::size_t i = 0; i < count; ++i) {
    float x = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * in_hz * static_cast<double>(i) / rate_hz));
    if (front.Decimate(x, x)) base = front.Mix(x, in_mark);
  }
  return std::abs(base);
}

TEST(ToneFrontEndTest, TheTonePassesWholeAndWhatLiesOutsideTheBandDoesNot) {
  struct Row {
    double rate_hz, in_hz, tuned_hz;
    int decimation;
    double least, most;  // of the base band's magnitude, for an input of amplitude 0.5
  } rows[] = {
      {8000, 600, 600, 1, 0.49, 0.51},    {48000, 600, 600, 8, 0.49, 0.51},  {96000, 1000, 1000, 16, 0.49, 0.51},
      {11025, 450, 450, 1, 0.49, 0.51},   {8000, 600, 700, 1, 0, 0.005},     // 100 Hz off: outside the band
      {8000, 600, 630, 1, 0.1, 0.45},                                        // 30 Hz off: at the band's edge
      {48000, 6600, 600, 8, 0, 0.005},                                       // would alias onto the tone
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.rate_hz << " Hz, " << row.in_hz << " Hz in, tuned to " << row.tuned_hz);
    ToneFrontEnd front(row.rate_hz);
    EXPECT_EQ(front.Decimation(), row.decimation);
    EXPECT_GE(front.StepRateHz(), 6000);
    front.Tune(row.tuned_hz);
    const double magnitude = BaseMagnitude(front, row.rate_hz, row.in_hz);
    EXPECT_GE(magnitude, row.least);
    EXPECT_LE(magnitude, row.most);
  }
}

TEST(ToneFrontEndTest, ThroughMarksTheMixerFollowsAToneAFewHertzOffAndNotThroughSpaces) {
  for (double off_hz : {-12.0, 8.0, 20.0}) {
    SCOPED_TRACE(::testing::Message() << off_hz << " Hz off");
    ToneFrontEnd marks(8000), spaces(8000);
    marks.Tune(700);
    spaces.Tune(700);
    BaseMagnitude(marks, 8000, 700 + off_hz, true, 3);
    BaseMagnitude(spaces, 8000, 700 + off_hz, false, 3);
    EXPECT_NEAR(marks.ToneHz(), 700 + off_hz, 1.5);
    EXPECT_EQ(spaces.ToneHz(), 700);
  }
}

TEST(ToneFrontEndTest, AShortDotIsHeardThroughTheWideBandWithoutSwitchingToAndFro) {
  ToneFrontEnd front(8000);
  struct Row {
    double dot_s;
    std::size_t band;
  } rows[] = {{0.06, ToneFrontEnd::kNarrow}, {0.044, ToneFrontEnd::kWide}, {0.048, ToneFrontEnd::kWide},
              {0.05, ToneFrontEnd::kNarrow}, {0.046, ToneFrontEnd::kNarrow}, {0.03, ToneFrontEnd::kWide}};
  for (const Row& row : rows) {
    front.FollowDot(row.dot_s);
    EXPECT_EQ(front.BandIndex(), row.band) << row.dot_s << " s";
  }
  ToneFrontEnd other(8000);
  other.FollowDot(0.06);
  const double narrow = other.Band().half_steps;
  other.FollowDot(0.03);
  EXPECT_LT(other.Band().half_steps, narrow) << "the wide band answers sooner";
}

}  // namespace
