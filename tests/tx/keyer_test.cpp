// Keyer timing: speed to counts, the speed keys, the element lengths on the
// line, stopping the keyer, and the sidetone following the key.
#include <gtest/gtest.h>

#include <array>

#include "tx/keyer.h"
#include "tx_bench.h"

using namespace platform;

namespace {

using Counts = std::array<int, 4>;  // dot, dash, gap, letter gap
Counts CountsOf(const Station& s) { return {s.DitTicks, s.DahTicks, s.GapTicks, s.LetterGapTicks}; }

TEST(SetTxTimingTest, CountsAtEveryBorderOfTheCorrectionTable) {
  struct Row {
    std::int16_t speed;
    Counts counts;
  } rows[] = {
      {20, {40, 120, 30, 120}}, {25, {33, 100, 25, 100}}, {26, {30, 90, 22, 90}},  {30, {27, 81, 20, 81}},
      {31, {24, 73, 18, 73}},   {43, {18, 56, 14, 56}},   {44, {17, 51, 12, 51}},  {53, {14, 44, 11, 44}},
      {54, {13, 40, 10, 40}},   {70, {11, 33, 8, 33}},    {80, {10, 30, 7, 30}},   {81, {9, 27, 6, 27}},
      {82, {9, 27, 6, 27}},     {105, {7, 22, 5, 22}},    {106, {6, 20, 5, 20}},   {130, {5, 17, 4, 17}},
      {131, {5, 16, 4, 16}},    {140, {5, 15, 3, 15}},
  };
  for (const Row& r : rows) {
    Station s;
    s.TxSpeed = r.speed;
    SetTxTiming(s);
    EXPECT_EQ(CountsOf(s), r.counts) << "speed " << r.speed;
  }
}

// The counts show on the line: a dot and a dash key down for their counts, the
// gaps inside and after a character last the gap counts plus 2 and plus 3.
TEST(SetTxTimingTest, TellingRowsOnTheLine) {
  const std::int16_t speeds[] = {20, 30, 70, 80, 82, 130, 140};
  for (std::int16_t speed : speeds) {
    TxBench b;
    b.s.TxSpeed = speed;
    SetTxTiming(b.s);
    b.s.TxQueue = "IT";
    b.Drain();
    const std::uint64_t d = b.s.DitTicks, h = b.s.DahTicks, g = b.s.GapTicks, l = b.s.LetterGapTicks;
    EXPECT_EQ(Runs(b.Line()), (std::vector<std::uint64_t>{d, g + 2, d, l + 3, h})) << "speed " << speed;
  }
}

TEST(SpeedStepTest, StepsOfTwoWithinTheLimitsAndRecomputesAlways) {
  struct Row {
    std::int16_t speed;
    std::int16_t key;
    std::int16_t after;
    Counts counts;
  } rows[] = {
      {70, 72, 72, {10, 32, 8, 32}},     {70, 80, 68, {11, 34, 8, 34}},    {138, 72, 140, {5, 15, 3, 15}},
      {140, 72, 140, {5, 15, 3, 15}},    {140, 80, 138, {5, 15, 3, 15}},   {22, 80, 20, {40, 120, 30, 120}},
      {20, 80, 20, {40, 120, 30, 120}},  {20, 72, 22, {37, 111, 27, 111}}, {70, 75, 70, {11, 33, 8, 33}},
  };
  for (const Row& r : rows) {
    Station s;
    s.TxSpeed = r.speed;
    s.DitTicks = 14, s.DahTicks = 42, s.GapTicks = 10, s.LetterGapTicks = 42;
    SpeedStep(s, r.key);
    EXPECT_EQ(s.TxSpeed, r.after) << r.speed << " key " << r.key;
    EXPECT_EQ(CountsOf(s), r.counts) << r.speed << " key " << r.key;
  }
}

// The start counts are not those of speed 70: a dot is 14 periods until the
// first speed key, 11 after Up and Down.
TEST(LineTimingTest, IntervalsAtTheStartValuesAndAfterASpeedKey) {
  struct Row {
    bool speed_keys;
    std::uint64_t dot, dash, element_gap, letter_gap, word_gap;
  } rows[] = {{false, 14, 42, 12, 45, 89}, {true, 11, 33, 10, 36, 71}};
  for (const Row& r : rows) {
    TxBench b;
    if (r.speed_keys) SpeedStep(b.s, 72), SpeedStep(b.s, 80);
    b.s.TxQueue = "IT T";
    b.Drain();
    EXPECT_EQ(Runs(b.Line()), (std::vector<std::uint64_t>{r.dot, r.element_gap, r.dot, r.letter_gap, r.dash,
                                                            r.word_gap, r.dash}))
        << (r.speed_keys ? "after Up, Down" : "start values");
  }
}

TEST(LineTimingTest, TheLetterATakes113TicksAtTheStartValues) {
  TxBench b;
  b.s.TxQueue = "A";
  EXPECT_EQ(b.Drain(), 113u);
  EXPECT_EQ(Changes(b.Line()), (std::vector<LineChange>{{1, true}, {15, false}, {27, true}, {69, false}}));
  EXPECT_EQ(b.s.ElementIndex, 0);
  EXPECT_EQ(b.s.ElementTicks, 0);
  b.sim.Tick(100);
  EXPECT_EQ(b.Line().back().tick, 69u);  // nothing written once the queue is empty
}

TEST(LineTimingTest, TheLineIsWrittenOnEveryTickOfAMark) {
  TxBench b;
  b.s.TxQueue = "E";
  b.Drain();
  std::vector<std::uint8_t> values;
  for (const McrWrite& w : b.Line()) values.push_back(w.value);
  std::vector<std::uint8_t> expected(15, 1);
  expected.push_back(0);
  EXPECT_EQ(values, expected);
  EXPECT_EQ(b.Line()[14].tick, 15u);
}

TEST(LineTimingTest, ACountLoweredDuringAStepEndsItOnTheNextTick) {
  TxBench b;
  b.s.TxQueue = "T";
  b.sim.Tick(20);
  b.s.DahTicks = 5;
  b.sim.Tick(1);
  EXPECT_EQ(Changes(b.Line()), (std::vector<LineChange>{{1, true}, {21, false}}));
  EXPECT_EQ(b.s.ElementIndex, 1);
}

TEST(KeyerOffTest, MidDashReleasesAtOnceAndTheNextTextStartsAfresh) {
  TxBench b;
  SpeakerOn(500);
  b.s.TxQueue = "TT";
  b.sim.Tick(20);
  KeyerOff(b.s);
  EXPECT_EQ(b.Line().back().value, 0);
  EXPECT_FALSE(b.sim.SpeakerLog().back().on);
  EXPECT_TRUE(b.s.TxQueue.empty());
  EXPECT_EQ(b.s.ElementIndex, 0);
  EXPECT_EQ(b.s.ElementTicks, 0);
  b.sim.ClearLogs();
  b.sim.Tick(10);
  EXPECT_TRUE(b.Line().empty());
  b.s.TxQueue = "E";
  b.Drain();
  EXPECT_EQ(Runs(b.Line()), std::vector<std::uint64_t>{14});
}

// A stalled tick stops rewriting the key line and the host's watchdog
// releases it. When the tick comes back nothing more is keyed: the rest of
// the mark would be a pulse, and what follows a character broken off on the
// air is not what was meant either, so sending stops as by Esc.
TEST(KeyerWatchdogTest, AKeyLineReleasedBehindTheKeyerStopsSending) {
  struct Row {
    const char* where;
    std::uint64_t released_after;
  } rows[] = {
      {"inside the dash of T", 20},
      {"before the dash's last tick", 42},
      {"in the letter gap after T", 60},
  };
  for (const Row& r : rows) {
    TxBench b;
    b.s.TxQueue = "TE";
    b.sim.Tick(r.released_after);
    b.sim.ReleaseKeyLine(2);
    b.sim.Tick();
    EXPECT_TRUE(b.s.TxQueue.empty()) << r.where;
    b.sim.Tick(200);
    std::vector<LineChange> changes = Changes(b.Line());
    ASSERT_FALSE(changes.empty()) << r.where;
    EXPECT_EQ(changes.front(), (LineChange{1, true})) << r.where;
    EXPECT_FALSE(changes.back().down) << r.where;
    EXPECT_LE(changes.back().tick, r.released_after + 1) << r.where;
    EXPECT_EQ(changes.size(), 2u) << r.where;  // the dot of E is never keyed
    EXPECT_FALSE(b.sim.SpeakerLog().back().on) << r.where;
  }
}

// A release while nothing is queued (the line's tail after a text, say) is
// no reason to stop the text sent next.
TEST(KeyerWatchdogTest, AReleaseWithNothingQueuedLeavesTheNextTextAlone) {
  TxBench b;
  b.s.TxQueue = "E";
  b.Drain();
  b.sim.Tick(5);
  b.sim.ReleaseKeyLine(2);
  b.sim.Tick(5);
  b.sim.ClearLogs();
  b.s.TxQueue = "EE";
  b.Drain();
  EXPECT_EQ(Marks(b.Line(), b.s), ". .");
}

TEST(SidetoneTest, FollowsTheKeyAt500Hz) {
  TxBench b;
  b.s.TxQueue = "AN B";
  b.Drain();
  std::vector<LineChange> tone;
  for (const SpeakerChange& c : b.sim.SpeakerLog()) {
    tone.push_back({c.tick, c.on});
    if (c.on) {
      EXPECT_EQ(c.hz, 500u) << "tick " << c.tick;
    }
  }
  EXPECT_EQ(tone, Changes(b.Line()));
  EXPECT_EQ(tone.size(), 16u);
}

}  // namespace
