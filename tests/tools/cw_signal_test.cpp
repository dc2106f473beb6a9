// The test signal generator's keying: weight moves time from every gap to
// every mark, and the ramps sit centred on the key change, inside the
// element or outside it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cwgen/cw_signal.h"

namespace {

// Seconds during which the tone's envelope stands above half its full
// strength, one entry a mark, from a clean rendering.
std::vector<double> MarksAtHalfStrength(const std::vector<float>& samples, double rate_hz, double tone_hz) {
  // The envelope over one period of the tone, as the peak of |x|.
  const auto period = static_cast<std::size_t>(std::lround(rate_hz / tone_hz));
  float full = 0;
  for (float s : samples) full = std::max(full, std::fabs(s));
  std::vector<double> marks;
  bool above = false;
  std::size_t since = 0;
  for (std::size_t i = 0; i + period < samples.size(); ++i) {
    float peak = 0;
    for (std::size_t k = 0; k < period; ++k) peak = std::max(peak, std::fabs(samples[i + k]));
    const bool now = peak > full / 2;
    if (now && !above) since = i;
    if (!now && above) marks.push_back(static_cast<double>(i - since) / rate_hz);
    above = now;
  }
  return marks;
}

TEST(CwSignalTest, WeightAndRampsGiveTheMarksTheirLengthsAtHalfStrength) {
  const double wpm = 20, dot_s = 1.2 / wpm;
  struct Row {
    double weight_percent, rise_ms;
    cwgen::Ramp ramp;
    double dot_mark_s;  // a dot's mark at half strength; a dash is two dots longer
  } rows[] = {
      {0, 6, cwgen::Ramp::kCentred, dot_s},
      {25, 6, cwgen::Ramp::kCentred, 1.25 * dot_s},
      {-25, 6, cwgen::Ramp::kCentred, 0.75 * dot_s},
      {0, 6, cwgen::Ramp::kInside, dot_s - 0.006},
      {0, 6, cwgen::Ramp::kOutside, dot_s + 0.006},
      {25, 10, cwgen::Ramp::kInside, 1.25 * dot_s - 0.010},
      {-30, 4, cwgen::Ramp::kOutside, 0.7 * dot_s + 0.004},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "weight " << row.weight_percent << ", rise " << row.rise_ms << " ms, ramp "
                                      << static_cast<int>(row.ramp));
    std::vector<cwgen::KeyEdge> edges;
    ASSERT_TRUE(cwgen::KeyText("EA", wpm, 0, 0.2, 1, edges, row.weight_percent));  // . .-
    cwgen::SignalOptions o;
    o.rise_ms = row.rise_ms;
    o.ramp = row.ramp;
    std::vector<double> marks = MarksAtHalfStrength(cwgen::Render(edges, o), o.rate_hz, o.tone_hz);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_NEAR(marks[0], row.dot_mark_s, 0.0015);
    EXPECT_NEAR(marks[1], row.dot_mark_s, 0.0015);
    EXPECT_NEAR(marks[2], row.dot_mark_s + 2 * dot_s, 0.0015);
    // What a mark gains its gap loses: A starts four dots after E, as at 50 %.
    EXPECT_NEAR(edges[2].seconds - edges[0].seconds, 4 * dot_s, 1e-9);
  }
}

TEST(CwSignalTest, ACopyIsScoredAgainstTheTailOfWhatWasSent) {
  struct Row {
    const char* got;
    std::size_t wrong;
  } rows[] = {
      {"DE K9QQ K", 0},       // locked in the middle of the text
      {"D E  K9QQ K", 0},     // blanks do not count
      {"DE K9MQ K", 1},       // one character wrong
      {"DE K9QQ", 1},         // the end is missing
      {"DE K9QQ KE", 1},      // one too many
      {"CQ CQ DE K9QQ K", 0}, // all of it
  };
  for (const Row& row : rows) EXPECT_EQ(cwgen::WrongCharacters("CQ CQ DE K9QQ K", row.got), row.wrong) << row.got;
}

}  // namespace
