// The synchro: what AdjustSynchro makes of a window of recorded samples, and
// the steps of the period with what they show on the status line.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/console.h"
#include "rx/rx_bench.h"
#include "rx/synchro.h"

using namespace rx_test;

namespace {

// The arrow glyphs of code page 437, expected in the fourth cell of the speed field after a step.
// Readable prints them as <24> and <25>.
constexpr char kUp = 24, kDown = 25;

// Puts a recognisable text over the speed field (screen columns 9..12 of row 24).
void MarkSpeedField() {
  // A window from column 1 makes window and screen columns equal. Colour 2 differs from the 7 and
  // 15 of the synchro's own output, so an untouched field can be told by colour as well as by
  // text.
  platform::SetWindow(1, 24, 80, 24);
  platform::SetTextColor(2);
  platform::GotoXY(9, 1);
  platform::WriteText("xxxx");
}

// The outcome follows from the shortest and longest mark runs. Runs of 1 and 4 lock and keep the
// period; 1 with 3 or 2 shortens it by one tick; 2 with 6 lengthens it. Runs of 2 and 3 divide to
// 1 in whole numbers, so nothing changes, as with equal runs or no mark. The speed shown is 700 /
// period without the remainder: 700 / 9 gives 77. Periods stay within 5 to 35, and a lock is still
// shown at the limit.
TEST(AdjustSynchroTest, PeriodAndSpeedFieldAfterAWindowOfSamples) {
  const std::string untouched = "xxxx";
  struct Row {
    const char* what;
    std::string samples;  // entries 1..19; entry 20 stays 0
    int period, period_after;
    std::string shown;  // screen columns 9..12 of row 24
    int colour;
  } rows[] = {
      {"runs 1 4 1 1 4: locked", "1011110001010111100", 10, 10, " 70*", 15},
      {"runs 1 and 3: faster", "1011101110101110000", 10, 9, std::string(" 77") + kUp, 7},
      {"runs 1 and 2: faster", "1011010110100000000", 10, 9, std::string(" 77") + kUp, 7},
      {"runs 2 and 6: slower", "1101111110110000000", 10, 11, std::string(" 63") + kDown, 7},
      {"runs 2 and 3: ratio 1", "1101110110111011000", 10, 10, untouched, 2},
      {"only dots", "1010101010101010101", 10, 10, untouched, 2},
      {"no mark", "0000000000000000000", 10, 10, untouched, 2},
      {"a run of 19", "1111111111111111111", 10, 10, untouched, 2},
      {"the last run closed by entry 20", "1000000000000001111", 10, 10, " 70*", 15},
      {"fastest already", "1011101110101110000", 5, 5, untouched, 2},
      {"to the fastest", "1011101110101110000", 6, 5, std::string("140") + kUp, 7},
      {"slowest already", "1101111110110000000", 35, 35, untouched, 2},
      {"to the slowest", "1101111110110000000", 34, 35, std::string(" 20") + kDown, 7},
      {"locked at the slowest", "1011110001010111100", 35, 35, " 20*", 15},
  };
  for (const Row& r : rows) {
    RxBench b;
    MarkSpeedField();
    b.s.SamplePeriod = static_cast<std::int16_t>(r.period);
    for (std::size_t i = 0; i < r.samples.size(); ++i) b.s.SynchroSamples[i + 1] = r.samples[i] == '1';
    // If these twelve marks were evaluated, the longest run in the first row would be 12 instead
    // of 4 and it would not lock.
    for (int i = 21; i <= 32; ++i) b.s.SynchroSamples[i] = 1;  // beyond the window: only cleared
    b.s.SynchroIndex = 20;
    AdjustSynchro(b.s);
    EXPECT_EQ(b.s.SamplePeriod, r.period_after) << r.what;
    EXPECT_EQ(Readable(b.Shown(24, 9, 4)), Readable(r.shown)) << r.what;
    EXPECT_EQ(b.Colours(24, 9, 4), std::string(4, "0123456789ABCDEF"[r.colour])) << r.what;
    EXPECT_EQ(b.s.Mode, ModeReceive) << r.what;
    EXPECT_EQ(b.s.SynchroIndex, 1) << r.what;
    for (int i = 1; i <= 32; ++i) EXPECT_EQ(b.s.SynchroSamples[i], 0) << r.what << " entry " << i;
  }
}

// Up and Down of the command loop: they write where the caller's window is and
// leave the console there.
TEST(SynchroStepTest, StepsWithinTheLimitsFromTheForeground) {
  // A period already outside the limits is not pulled back by a step further out: 4 stays 4 and 36
  // stays 36.
  struct Row {
    bool faster;
    int period, period_after;
    std::string shown;  // screen columns 9..12 of row 24; "xxxx" when nothing is written
  } rows[] = {
      {true, 10, 9, std::string(" 77") + kUp},   {true, 7, 6, std::string("116") + kUp},
      {true, 6, 5, std::string("140") + kUp},    {true, 5, 5, "xxxx"},
      {true, 4, 4, "xxxx"},                      {false, 10, 11, std::string(" 63") + kDown},
      {false, 13, 14, std::string(" 50") + kDown}, {false, 34, 35, std::string(" 20") + kDown},
      {false, 35, 35, "xxxx"},                   {false, 36, 36, "xxxx"},
  };
  for (const Row& r : rows) {
    RxBench b;
    MarkSpeedField();
    b.s.SamplePeriod = static_cast<std::int16_t>(r.period);
    // This has to follow MarkSpeedField, which sets a window of its own. With the left edge at
    // column 4, screen column 9 is window column 6.
    platform::SetWindow(4, 24, 78, 24);
    platform::SetTextColor(15);
    platform::GotoXY(30, 1);
    if (r.faster)
      SynchroFaster(b.s, 1);
    else
      SynchroSlower(b.s, 1);
    bool wrote = r.shown != "xxxx";
    EXPECT_EQ(b.s.SamplePeriod, r.period_after) << (r.faster ? "faster from " : "slower from ") << r.period;
    EXPECT_EQ(Readable(b.Shown(24, 9, 4)), Readable(r.shown)) << r.period;
    if (wrote) {
      EXPECT_EQ(b.Colours(24, 9, 4), "FFFF") << r.period;
    }
    // Four cells written from window column 6 leave the cursor at 10; without a step it stays at
    // the 30 set above.
    EXPECT_EQ(platform::WhereX(), wrote ? 10 : 30) << r.period;
    int x1, y1, x2, y2;
    platform::GetWindow(x1, y1, x2, y2);
    EXPECT_EQ(x1, 4) << r.period;
    EXPECT_EQ(y1, 24) << r.period;
  }
}

TEST(SynchroStepTest, SpeedShownForEveryPeriod) {
  RxBench b;
  const int speeds[] = {140, 116, 100, 87, 77, 70, 63, 58, 53, 50};  // periods 5..14
  // One below the fastest period, so the first step slower lands on 5 and the loop's 31 steps end
  // at 35.
  b.s.SamplePeriod = 4;
  platform::SetWindow(4, 24, 78, 24);
  for (int period = 5; period <= 35; ++period) {
    SynchroSlower(b.s, 1);
    // The listed speeds are written out by hand and equal 700 / period cut to a whole number, such
    // as 700 / 6 = 116.
    int expected = period <= 14 ? speeds[period - 5] : 700 / period;
    char field[4];
    std::snprintf(field, sizeof field, "%3d", expected);
    EXPECT_EQ(b.Shown(24, 9, 3), field) << "period " << period;
  }
  EXPECT_EQ(b.Shown(24, 9, 3), " 20");
}

TEST(ClearSynchroSamplesTest, ClearsAllEntriesAndRestartsTheWindow) {
  RxBench b;
  // Ones in all 32 entries show that the clearing also covers those beyond the 19 samples of a
  // window.
  for (int i = 1; i <= 32; ++i) b.s.SynchroSamples[i] = 1;
  b.s.SynchroIndex = 13;
  ClearSynchroSamples(b.s);
  EXPECT_EQ(b.s.SynchroIndex, 1);
  for (int i = 1; i <= 32; ++i) EXPECT_EQ(b.s.SynchroSamples[i], 0) << "entry " << i;
}

}  // namespace
