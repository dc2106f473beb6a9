// The timing on its own: the dot and the weight from marks of known lengths,
// a finer measure held near them, lengths that are no dots and dashes
// leaving them alone, the pull of an
// edge toward the grid only as far as the noise explains it, and an edge
// found where the base band changes.
#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "platform/lines/tone_timing.h"

using namespace platform;

namespace {

constexpr double kRateHz = 8000;

// The marks of "PARIS" for a dot of Dot steps and a weight in dots.
void MeasurePAris(ToneTiming& timing, double dot, double weight, int words) {
  const char* const paris = ".--..-.-.-....";
  for (int w = 0; w < words; ++w)
    for (const char* e = paris; *e; ++e) timing.Measure(((*e == '-' ? 3 : 1) + weight) * dot);
}

TEST(ToneTimingTest, TheDotAndTheWeightComeFromTheMarks) {
  struct Row {
    double wpm, weight;  // weight in dots added to every mark
  } rows[] = {{20, 0}, {30, -0.25}, {15, 0.25}, {40, 0.1}, {8, 0}, {60, -0.2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.wpm << " wpm, weight " << row.weight);
    ToneTiming timing(kRateHz);
    const double dot = 1.2 / row.wpm * kRateHz;
    MeasurePAris(timing, dot, row.weight, 4);
    EXPECT_NEAR(timing.DotSteps(), dot, 0.02 * dot);
    EXPECT_NEAR(timing.DotMarkSteps(), (1 + row.weight) * dot, 0.02 * dot);
    EXPECT_NEAR(timing.DotGapSteps(), (1 - row.weight) * dot, 0.02 * dot);
    EXPECT_NEAR(timing.HeavySteps(), row.weight / 2 * dot, 0.02 * dot);
  }
}

// A finer decision's marks move the dot, held near the coarse measure (the
// sums' marks, which the noise biases short at the start of a weak signal);
// the weight stays the coarse marks'.
TEST(ToneTimingTest, TheFineMeasureIsHeldNearTheCoarseOne) {
  const double dot = 480;
  struct Row {
    double fine_dot, expected;  // in dots of the coarse measure's
  } rows[] = {{1.0, 1.0}, {1.15, 1.15}, {1.6, 1.3}, {0.8, 0.95}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "fine marks of a dot of " << row.fine_dot);
    ToneTiming timing(kRateHz);
    MeasurePAris(timing, dot, 0.2, 2);
    ASSERT_NEAR(timing.DotSteps(), dot, 5);
    const char* const paris = ".--..-.-.-....";
    for (int w = 0; w < 4; ++w)
      for (const char* e = paris; *e; ++e) timing.MeasureFine((*e == '-' ? 3 : 1) * row.fine_dot * dot);
    EXPECT_NEAR(timing.DotSteps(), row.expected * dot, 0.02 * dot);
    EXPECT_NEAR(timing.HeavySteps(), 0.1 * dot, 0.01 * dot);
    EXPECT_NEAR(timing.DotMarkSteps() - timing.DotSteps(), 0.2 * dot, 0.02 * dot);
  }
}

TEST(ToneTimingTest, MarksThatAreNoDotsAndDashesMeasureNothing) {
  ToneTiming timing(kRateHz);
  const double first = timing.DotSteps();
  for (double mark : {500.0, 520.0, 480.0, 510.0, 490.0, 505.0, 495.0, 500.0, 0.0, -3.0}) EXPECT_FALSE(timing.Measure(mark));
  ToneTiming long_dashes(kRateHz);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(long_dashes.Measure(i % 2 ? 100 : 1000)) << "dashes ten dots long";
  EXPECT_EQ(timing.DotSteps(), first);
  EXPECT_EQ(long_dashes.DotSteps(), first);
}

TEST(ToneTimingTest, AnEdgeIsPulledTowardTheGridAsFarAsTheNoiseExplainsTheSpread) {
  const double dot = 480;  // 20 WPM
  struct Row {
    double stands, heard_dots;  // the marks' standing out of their spread, an element as heard
    double least, most;         // where the edge ending it is handed over, in dots
  } rows[] = {
      {1e6, 1.2, 1.2, 1.2},   // clean: the sender's own timing
      {3, 1.2, 1.0, 1.1},     // in noise: toward 1 dot
      {3, 2.7, 2.8, 3.0},     // toward 3
      {3, 1.6, 1.3, 1.45},    // at most 0.3 dot
      {3, 6, 6, 6},           // beyond the grid: as heard
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "stands " << row.stands << ", heard " << row.heard_dots << " dots");
    ToneTiming timing(kRateHz);
    MeasurePAris(timing, dot, 0, 2);
    ASSERT_NEAR(timing.DotSteps(), dot, 5);
    EXPECT_EQ(timing.HandOver(10000, true, row.stands), 10000) << "the first edge handed over is as dated";
    const double at = timing.HandOver(10000 + row.heard_dots * dot, false, row.stands);
    EXPECT_GE((at - 10000) / dot, row.least - 1e-9);
    EXPECT_LE((at - 10000) / dot, row.most + 1e-9);
  }
}

TEST(ToneTimingTest, AnEdgeIsFoundWhereTheBaseBandChanges) {
  const double dot = 480;
  std::vector<std::complex<float>> ring(4096);
  const std::size_t edge = 2000, newest = 3000;  // the mark from step Edge on, heard up to Newest
  for (double noise : {0.0, 0.3}) {
    for (bool rise : {true, false}) {
      SCOPED_TRACE(::testing::Message() << (rise ? "rise" : "fall") << ", noise " << noise);
      for (std::size_t k = 0; k <= newest; ++k) {
        const bool mark = rise ? k >= edge : k < edge;
        const float wobble = static_cast<float>(noise * std::sin(0.7 * static_cast<double>(k)));
        ring[k] = mark ? std::polar(1.0f + wobble, 0.8f) : std::complex<float>(wobble, 0);
      }
      ToneTiming timing(kRateHz);
      MeasurePAris(timing, dot, 0, 2);
      timing.SetLastEdge(edge - 2 * dot);
      const BaseBandView view{ring.data(), ring.size() - 1, newest};
      // Crossed a third of a dot late, as a sum over a dot would put it.
      const double at = timing.Refine(rise, edge + dot / 3, 1.0f, static_cast<std::int64_t>(newest), view, 0, 48);
      EXPECT_NEAR(at, static_cast<double>(edge), 3);
    }
  }
}

}  // namespace
