// The trellis on its own, on a keyed tone in white noise made here and
// heard through the front end (the tone, the dot and the levels given): a clear signal's
// elements decided at their edges a lag behind, a weak one copied, the noise
// alone after a signal and a long key-down, and the levels measured from the
// elements decided.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "cwgen/cw_signal.h"
#include "platform/lines/tone_front_end.h"
#include "platform/lines/tone_trellis.h"
#include "support/international_morse.h"

using namespace platform;

namespace {

constexpr double kRateHz = 8000;

struct Change {
  std::int64_t decided, edge;  // the step it was decided at, the step of the base band it dates
  bool mark;
};

// A tone of amplitude 1 at 600 Hz keyed by Edges, in white noise at Snr_db
// in 500 Hz, through the front end's mixer and band-pass as the detector
// hears it (its delay taken back from the edges); the trellis given the dot
// and the levels (Primed: other levels to start from).
struct Heard {
  std::vector<Change> changes;
  ToneTrellis trellis{kRateHz};
  double noise_var = 0;  // per step of a long sum of the base band
};
Heard Decide(const std::vector<cwgen::KeyEdge>& edges, double seconds, double dot_s, double snr_db, std::uint32_t seed,
             double primed_amplitude = 1, double primed_noise_part = 1) {
  Heard heard;
  // 500 Hz of the 4 kHz band hold an eighth of the noise: a tone's a^2 / 2 over that.
  const double sigma = std::sqrt(4 / std::pow(10, snr_db / 10));
  heard.noise_var = 4 * sigma * sigma;  // the base band is twice the mixed
  ToneFrontEnd front(kRateHz);
  front.Tune(600);
  front.FollowDot(dot_s);
  const double dot = dot_s * front.StepRateHz(), half = front.Band().half_steps;
  heard.trellis.Follow(dot, dot, true);
  heard.trellis.Prime(primed_amplitude, primed_noise_part * heard.noise_var, false);
  heard.trellis.Restart();
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0, sigma);
  std::size_t next = 0;
  bool mark = false;
  for (std::int64_t step = 1; step <= static_cast<std::int64_t>(seconds * kRateHz); ++step) {
    const double t = static_cast<double>(step) / kRateHz;
    while (next < edges.size() && edges[next].seconds <= t) mark = edges[next++].mark;
    float x = static_cast<float>((mark ? std::cos(2 * std::numbers::pi * 600 * t) : 0.0) + gauss(random));
    if (!front.Decimate(x, x)) continue;
    if (heard.trellis.Step(front.Mix(x, false), step))
      heard.changes.push_back({step, static_cast<std::int64_t>(std::lround(heard.trellis.Edge() - half)), heard.trellis.Mark()});
  }
  return heard;
}

// The text the changes key, the dot given (procedural signs as their letters).
std::string Text(const std::vector<Change>& changes, double dot_s) {
  static const char* const kTokens[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                        "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
                                        "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "/", "?", "="};
  const double dot = dot_s * kRateHz;
  std::string out, pattern;
  auto flush = [&] {
    if (pattern.empty()) return;
    std::string found = "*";
    for (const char* t : kTokens)
      if (pattern == InternationalMorse(t)) found = t;
    out += found;
    pattern.clear();
  };
  for (std::size_t i = 1; i < changes.size(); ++i) {
    const double dots = static_cast<double>(changes[i].edge - changes[i - 1].edge) / dot;
    if (changes[i - 1].mark) {
      pattern += dots >= 2 ? '-' : '.';
    } else if (dots >= 2) {
      flush();
      if (dots >= 5) out += ' ';
    }
  }
  flush();
  return out;
}

const char* const kText = "CQ CQ DE K9QQ K9QQ K = UR RST 579 579 NAME JOHN QTH YORK";

TEST(ToneTrellisTest, AClearSignalIsDecidedAtItsEdgesALagBehind) {
  for (double wpm : {15.0, 20.0, 40.0}) {
    SCOPED_TRACE(::testing::Message() << wpm << " wpm");
    const double dot_s = 1.2 / wpm, dot = dot_s * kRateHz;
    std::vector<cwgen::KeyEdge> edges;
    ASSERT_TRUE(cwgen::KeyText("PARIS PARIS", wpm, 0, 0.5, 1, edges));
    const std::vector<Change> changes = Decide(edges, edges.back().seconds + 1, dot_s, 30, 1).changes;
    ASSERT_EQ(changes.size(), edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
      const double edge = edges[i].seconds * kRateHz;
      EXPECT_EQ(changes[i].mark, edges[i].mark) << "edge " << i;
      EXPECT_NEAR(static_cast<double>(changes[i].edge), edge, dot / 8 + 1) << "edge " << i;
      EXPECT_GE(static_cast<double>(changes[i].decided - changes[i].edge), 2 * dot) << "edge " << i;
      EXPECT_LE(static_cast<double>(changes[i].decided - changes[i].edge), 2.5 * dot) << "edge " << i;
    }
  }
}

// Weak: -3 and 0 dB in 500 Hz (where an ideal detector that knows the
// sender's timing loses some 12 and 1 % at 20 WPM). Three seeds a row,
// scored from the first word gap (the first word heard is its start's).
TEST(ToneTrellisTest, AWeakSignalIsCopied) {
  struct Row {
    double wpm, snr_db, most_wrong;  // of the characters sent
  } rows[] = {{20, -3, 0.2}, {20, 0, 0.03}, {30, 0, 0.12}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.wpm << " wpm, " << row.snr_db << " dB");
    const double dot_s = 1.2 / row.wpm;
    std::vector<cwgen::KeyEdge> edges;
    ASSERT_TRUE(cwgen::KeyText(kText, row.wpm, 0, 0.5, 1, edges));
    const std::size_t sent = cwgen::WrongCharactersOfWhole(kText, "");
    std::size_t wrong = 0;
    std::string copies;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      const std::string copy = Text(Decide(edges, edges.back().seconds + 1, dot_s, row.snr_db, seed).changes, dot_s);
      const std::size_t gap = copy.find(' ');
      wrong += cwgen::WrongCharacters(kText, gap == std::string::npos ? copy : copy.substr(gap));
      copies += "\n  " + copy;
    }
    EXPECT_LE(static_cast<double>(wrong), row.most_wrong * static_cast<double>(3 * sent)) << copies;
  }
}

// After the sender stops, a pause keys nothing once it has set in (at -3 dB
// the noise has chances enough over 8 s to key a mark now and then: the
// squelch shuts it out); a long key-down is one mark.
TEST(ToneTrellisTest, APauseKeysNothingAndALongKeyDownIsOneMark) {
  const double wpm = 20, dot_s = 1.2 / wpm;
  std::vector<cwgen::KeyEdge> edges;
  ASSERT_TRUE(cwgen::KeyText("CQ CQ DE K9QQ", wpm, 0, 0.5, 1, edges));
  const double end = edges.back().seconds;
  for (double snr_db : {0.0, 3.0}) {
    int late_marks = 0;
    for (std::uint32_t seed : {1u, 2u, 3u})
      for (const Change& c : Decide(edges, end + 10, dot_s, snr_db, seed).changes)
        late_marks += c.mark && static_cast<double>(c.edge) / kRateHz > end + 2;
    EXPECT_EQ(late_marks, 0) << snr_db << " dB";
  }
  const std::vector<cwgen::KeyEdge> key_down = {{0.5, true}, {0.5 + 40 * dot_s, false}};
  const std::vector<Change> changes = Decide(key_down, 4, dot_s, 20, 1).changes;
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].mark);
  EXPECT_NEAR(static_cast<double>(changes[1].edge - changes[0].edge) / (dot_s * kRateHz), 40, 0.25);
}

TEST(ToneTrellisTest, TheLevelsAreMeasuredFromTheElementsDecided) {
  const double wpm = 20, dot_s = 1.2 / wpm;
  std::vector<cwgen::KeyEdge> edges;
  ASSERT_TRUE(cwgen::KeyText(kText, wpm, 0, 0.5, 1, edges));
  // Primed 40 % low in amplitude and at twice the noise.
  const Heard heard = Decide(edges, edges.back().seconds + 1, dot_s, 3, 1, 0.6, 2);
  EXPECT_NEAR(heard.trellis.Amplitude(), 1, 0.1);
  // The gaps decided are where the noise is a little quieter.
  EXPECT_NEAR(heard.trellis.NoiseVar(), 0.85 * heard.noise_var, 0.15 * heard.noise_var);
}

TEST(ToneTrellisTest, TheAmplitudeOfAMarkStillKept) {
  const double dot_s = 0.06, dot = dot_s * kRateHz;
  const std::vector<cwgen::KeyEdge> dash = {{0.5, true}, {0.5 + 3 * dot_s, false}};
  const Heard heard = Decide(dash, 1, dot_s, 20, 1);
  const double from = 0.5 * kRateHz + ToneFrontEnd(kRateHz).Band().half_steps;
  EXPECT_NEAR(heard.trellis.AmplitudeBetween(from + 0.2 * dot, from + 2.8 * dot, heard.noise_var), 1, 0.03);
  EXPECT_EQ(heard.trellis.AmplitudeBetween(from, from + 0.2 * dot, heard.noise_var), 0) << "a fifth of a dot is too short";
}

}  // namespace
