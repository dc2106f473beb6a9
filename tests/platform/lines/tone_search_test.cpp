// The search of `tone auto` on its own: a keyed tone is taken at its pitch
// with the levels of its marks and spaces, a steady carrier and the noise are
// not, a drift is followed and a far stronger keyed tone takes over.
#include <gtest/gtest.h>

#include <cmath>

#include "cwgen/cw_signal.h"
#include "platform/lines/tone_search.h"

using namespace platform;

namespace {

constexpr double kRateHz = 8000;  // the working rate itself: no decimation

std::vector<float> Keyed(double tone_hz, double snr_db, double carrier_hz = 0, double seconds = 6) {
  std::vector<cwgen::KeyEdge> edges;
  EXPECT_TRUE(cwgen::KeyText("PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS", 20, 0, 0.5, 1, edges));
  while (!edges.empty() && edges.back().seconds > seconds) edges.pop_back();
  if (!edges.empty() && edges.back().mark) edges.pop_back();
  cwgen::SignalOptions o;
  o.tone_hz = tone_hz;
  o.snr_db = snr_db;
  o.carrier_offset_hz = carrier_hz;
  return cwgen::Render(edges, o);
}

// The first take within the samples, and the second of it; 0 Hz for none.
ToneSearch::Found FirstTake(ToneSearch& search, const std::vector<float>& samples, double tone_hz, double& at_s) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ToneSearch::Found f = search.Step(samples[i], tone_hz);
    if (f.kind == ToneSearch::Found::kTake) {
      at_s = static_cast<double>(i) / kRateHz;
      return f;
    }
  }
  return {};
}

TEST(ToneSearchTest, AKeyedToneIsTakenAtItsPitchWithItsLevels) {
  for (double tone_hz : {330.0, 615.0, 1170.0}) {
    SCOPED_TRACE(::testing::Message() << tone_hz << " Hz");
    ToneSearch search(kRateHz);
    double at_s = 0;
    ToneSearch::Found f = FirstTake(search, Keyed(tone_hz, 10), 0, at_s);
    ASSERT_EQ(f.kind, ToneSearch::Found::kTake);
    EXPECT_NEAR(f.hz, tone_hz, 5);
    EXPECT_LE(at_s, 2.0);
    // A tone of amplitude A shows in a block as A^2/4; the spaces hold the noise alone.
    EXPECT_GT(f.peak_power, 20 * f.floor_power);
  }
}

TEST(ToneSearchTest, NoiseAloneAndASteadyCarrierAreNotTaken) {
  ToneSearch search(kRateHz);
  cwgen::SignalOptions o;
  o.snr_db = 6;
  o.tail_s = 10;
  o.carrier_offset_hz = 150;
  double at_s = 0;
  EXPECT_EQ(FirstTake(search, cwgen::Render({}, o), 0, at_s).kind, ToneSearch::Found::kNothing);
}

TEST(ToneSearchTest, OnceTakenADriftIsFollowedAndAFarStrongerToneTakesOver) {
  // The tone followed 20 Hz below the keyed one: moved toward it.
  ToneSearch search(kRateHz);
  const std::vector<float> samples = Keyed(620, 10);
  double followed = 600;
  for (float x : samples) {
    ToneSearch::Found f = search.Step(x, followed);
    EXPECT_NE(f.kind, ToneSearch::Found::kTake);
    if (f.kind == ToneSearch::Found::kTrack) followed = f.hz;
  }
  EXPECT_NEAR(followed, 620, 5);

  // Followed at 400 Hz where nothing is keyed, a keyed tone at 900: taken after a second of it.
  ToneSearch rival(kRateHz);
  double at_s = 0;
  ToneSearch::Found f = FirstTake(rival, Keyed(900, 10), 400, at_s);
  ASSERT_EQ(f.kind, ToneSearch::Found::kTake);
  EXPECT_NEAR(f.hz, 900, 5);
  EXPECT_GE(at_s, 1.0);
}

}  // namespace
