// The practice sender read tick by tick: PARIS timing at its speed, the spread,
// the contact text it keys, and how it goes on after pauses of the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "platform/lines/line_sources.h"
#include "rx/morse_keying.h"

using namespace platform;
using rx_test::ReadKeying;
using rx_test::LineRun;
using rx_test::RunsOf;

namespace {

// Reads the practice line one timer tick at a time, about 273 a second, and checks the keying that
// comes out. Practice builds a sender from speed, spread, seed and status bit; Listen turns its
// status into runs of mark and gap, which are then measured in dots or read back as text. The
// sender moves on as ticks are read, so each test uses fresh lines and reads them forward, except
// where a jump in the tick count is itself the test.
constexpr double kTicksPerSecond = 1193181.0 / 4369.0;

double DotTicks(double wpm) { return 1.2 / wpm * kTicksPerSecond; }

std::vector<LineRun> Listen(LineBackend& line, std::uint64_t first, std::uint64_t last, std::uint8_t bit = kMsrCts) {
  // The other status bits are masked out, so a run changes only when the chosen line does.
  return RunsOf([&](std::uint64_t t) { return (line.ModemStatus(t) & bit) != 0; }, first, last);
}

std::unique_ptr<LineBackend> Practice(double wpm, double spread = 0, std::uint32_t seed = 1,
                                      std::uint8_t bit = kMsrCts) {
  PracticeOptions o;
  o.wpm = wpm;
  o.spread_percent = spread;
  o.seed = seed;
  o.line_bit = bit;
  return MakePracticeLine(o);
}

// The nearest whole number of dots of a run, and how far the run is from it.
double DotsOff(const LineRun& r, double dot_ticks, int& dots) {
  // At 20 wpm a run of 49 ticks is 2.99 dots: it counts as 3, and is about 0.16 ticks off the
  // ideal 49.16.
  double exact = static_cast<double>(r.ticks) / dot_ticks;
  dots = static_cast<int>(std::lround(exact));
  return std::fabs(static_cast<double>(r.ticks) - dots * dot_ticks);
}

TEST(PracticeLineTest, KeysWithParisTimingAtItsSpeed) {
  for (double wpm : {12.0, 20.0, 30.0, 45.0}) {
    auto line = Practice(wpm);
    double dot = DotTicks(wpm);
    std::vector<LineRun> runs = Listen(*line, 1, static_cast<std::uint64_t>(180 * kTicksPerSecond));
    ASSERT_GT(runs.size(), 200u) << wpm;
    double units = 0, ticks = 0;
    // The first and last runs are cut by the ends of the listening window, so their lengths say
    // nothing.
    for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
      int dots = 0;
      double off = DotsOff(runs[i], dot, dots);
      if (runs[i].mark)
        EXPECT_TRUE(dots == 1 || dots == 3) << wpm << " wpm: mark of " << runs[i].ticks << " ticks";
      else
        EXPECT_TRUE(dots == 1 || dots == 3 || dots == 7) << wpm << " wpm: gap of " << runs[i].ticks << " ticks";
      // Edges fall on whole ticks, so even a perfectly timed run may miss its ideal length by up
      // to a tick.
      EXPECT_LE(off, 1.0) << wpm << " wpm: run " << i << " of " << runs[i].ticks << " ticks";
      // At 45 wpm a dot is 7.28 ticks. A sender that rounded every dot to 7 would pass the check
      // on single runs but lose over a quarter tick a dot, which these sums bring out.
      units += dots;
      ticks += static_cast<double>(runs[i].ticks);
    }
    // Rounding to ticks does not add up: after three minutes the sender is
    // still within a tick of its ideal schedule.
    EXPECT_LE(std::fabs(ticks - units * dot), 1.5) << wpm << " wpm";
  }
}

TEST(PracticeLineTest, SpreadMovesElementsWithinItsBound) {
  struct Row {
    double spread;
    double shortest_dots;  // no run is shorter (less a tick for the sampling)
  } rows[] = {{20, 0.8}, {50, 0.5}, {100, 0.25}, {400, 0.25}};
  // The rows for 100 and 400 expect the same floor, a quarter of a dot or about 4 ticks: however
  // wide the spread, no element may vanish.
  for (const Row& r : rows) {
    auto line = Practice(20, r.spread);
    double dot = DotTicks(20);
    std::vector<LineRun> runs = Listen(*line, 1, static_cast<std::uint64_t>(120 * kTicksPerSecond));
    std::set<std::uint64_t> dot_lengths;
    for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
      EXPECT_GE(static_cast<double>(runs[i].ticks) + 1, r.shortest_dots * dot)
          << "spread " << r.spread << ": run of " << runs[i].ticks << " ticks";
      // Marks under two dots are taken as dots; their different lengths show that the spread is
      // really applied.
      if (runs[i].mark && runs[i].ticks < 2 * dot) dot_lengths.insert(runs[i].ticks);
    }
    EXPECT_GE(dot_lengths.size(), 4u) << "spread " << r.spread << " left the dots alike";
  }
  // Within 20 %, every element still reads as what it is.
  auto line = Practice(20, 20);
  double dot = DotTicks(20);
  std::vector<LineRun> runs = Listen(*line, 1, static_cast<std::uint64_t>(120 * kTicksPerSecond));
  for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
    int dots = 0;
    double off = DotsOff(runs[i], dot, dots);
    // The bound is a fifth of a dot for dashes and long gaps as well, so the shift does not grow
    // with the element. With the tick for sampling it is about 4.3 ticks, well under the half dot
    // (8.2) at which DotsOff would round to another count.
    EXPECT_LE(off, 0.2 * dot + 1) << "run of " << runs[i].ticks << " ticks";
  }
}

TEST(PracticeLineTest, KeysContactsThatDoNotRepeat) {
  auto line = Practice(40);
  std::string text = ReadKeying(Listen(*line, 1, static_cast<std::uint64_t>(30 * 60 * kTicksPerSecond)), DotTicks(40));
  EXPECT_EQ(text.find('#'), std::string::npos) << text.substr(0, 400);
  for (const char* part : {"CQ CQ", " DE ", "UR RST ", "NAME ", "QTH ", "RIG ", "WX ", "73", "<SK>", "<KN>", " = "})
    EXPECT_NE(text.find(part), std::string::npos) << part << " missing from: " << text.substr(0, 400);
  // Every contact has new calls: the calls after "CQ CQ ... DE" differ.
  std::set<std::string> callers;
  int contacts = 0;
  // Only the last CQ before DE matches, so a call repeated as "CQ CQ DE" counts once. The 6 skips
  // "CQ DE " and the caller runs to the next space, or to the end of the text.
  for (std::size_t at = text.find("CQ DE "); at != std::string::npos; at = text.find("CQ DE ", at + 1)) {
    std::size_t start = at + 6;
    callers.insert(text.substr(start, text.find(' ', start) - start));
    ++contacts;
  }
  // Without a least number of contacts, a text with no calls at all would pass the comparison
  // below.
  EXPECT_GE(contacts, 5);
  EXPECT_EQ(callers.size(), static_cast<std::size_t>(contacts));
  // Nor does the text come round again.
  std::string opening = text.substr(0, 100);
  // The search starts at 1 because the opening always matches itself at 0.
  EXPECT_EQ(text.find(opening, 1), std::string::npos);
}

TEST(PracticeLineTest, TheSeedDecidesTheText) {
  auto ticks = static_cast<std::uint64_t>(60 * kTicksPerSecond);
  auto a = Practice(20, 10, 7), b = Practice(20, 10, 7), c = Practice(20, 10, 8);
  std::vector<std::uint8_t> la, lb, lc;
  // The raw status is compared at each tick, so one seed must fix the spread of the elements as
  // well as the words.
  for (std::uint64_t t = 1; t <= ticks; ++t) {
    la.push_back(a->ModemStatus(t));
    lb.push_back(b->ModemStatus(t));
    lc.push_back(c->ModemStatus(t));
  }
  EXPECT_EQ(la, lb);
  EXPECT_NE(la, lc);
}

TEST(PracticeLineTest, DrivesTheChosenLineOnly) {
  for (std::uint8_t bit : {kMsrCts, kMsrDsr, kMsrRi, kMsrDcd}) {
    auto line = Practice(20, 0, 1, bit);
    std::set<std::uint8_t> seen;
    for (std::uint64_t t = 1; t <= 3000; ++t) seen.insert(line->ModemStatus(t));
    // Having both values in the set shows that the line was keyed and released within 3000 ticks,
    // about 11 s, with no other bit ever raised.
    EXPECT_EQ(seen, (std::set<std::uint8_t>{0, bit})) << std::hex << int(bit);
  }
}

TEST(PracticeLineTest, GoesOnAfterTheReaderPaused) {
  double dot = DotTicks(20);
  struct Row {
    const char* what;
    std::uint64_t resume_at;  // the first tick read after tick 2000
  } rows[] = {{"a dialog open for an hour", 2000 + static_cast<std::uint64_t>(3600 * kTicksPerSecond)},
              {"the timer programmed again", 1}};
  for (const Row& r : rows) {
    auto line = Practice(20);
    // The runs are not needed; this reading only brings the sender to tick 2000, in the middle of
    // its text.
    Listen(*line, 1, 2000);
    std::vector<LineRun> runs = Listen(*line, r.resume_at, r.resume_at + static_cast<std::uint64_t>(20 * kTicksPerSecond));
    ASSERT_GT(runs.size(), 50u) << r.what;
    // Starts at 2, not 1 as elsewhere: the two runs next to the jump are not judged, but from
    // there on the timing must be exact again.
    for (std::size_t i = 2; i + 1 < runs.size(); ++i) {
      int dots = 0;
      EXPECT_LE(DotsOff(runs[i], dot, dots), 1.0) << r.what << ": run of " << runs[i].ticks << " ticks";
      EXPECT_TRUE(dots == 1 || dots == 3 || (!runs[i].mark && dots == 7)) << r.what << ": " << runs[i].ticks;
    }
  }
}

}  // namespace
