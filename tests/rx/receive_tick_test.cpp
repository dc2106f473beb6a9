// The receive work of the timer tick: when it samples, the synchro before the
// sample, and the console handed back to the foreground untouched.
#include <gtest/gtest.h>

#include <vector>

#include "core/startup.h"
#include "platform/console.h"
#include "platform/hardware.h"
#include "core/main_screen.h"
#include "rx/rx_bench.h"

using namespace rx_test;

namespace {

struct ReceiveTickTest : ::testing::Test {
  RxBench b;
  std::vector<std::uint64_t> reads;  // ticks at which the receive line was read
  bool mark = false;

  void SetUp() override {
    b.sim.SetLine(3, [this](std::uint64_t tick) {
      reads.push_back(tick);
      return mark ? platform::kMsrCts : std::uint8_t{0};
    });
    SetTimerVector({TimerTickHandler, &b.s});
  }
};

TEST_F(ReceiveTickTest, SamplesEverySamplePeriodTicks) {
  b.sim.Tick(35);
  EXPECT_EQ(reads, (std::vector<std::uint64_t>{10, 20, 30}));
  b.s.SamplePeriod = 4;  // below the 5 ticks counted since the last sample
  b.sim.Tick(1);
  EXPECT_EQ(reads.back(), 36u);
  b.s.Mode = ModeIdle;
  b.sim.Tick(20);
  EXPECT_EQ(reads.size(), 4u);
}

TEST_F(ReceiveTickTest, TheSynchroRunsBeforeTheSampleOfItsTick) {
  const char* window = "1011110001010111100";  // runs 1 4 1 1 4: the period is right
  for (int i = 0; i < 19; ++i) b.s.SynchroSamples[i + 1] = window[i] == '1';
  b.s.SynchroIndex = 20;
  b.s.SampleTicks = 9;  // this tick samples too
  mark = true;
  b.sim.Tick(1);
  EXPECT_EQ(b.Shown(24, 9, 4), " 70*");
  EXPECT_EQ(b.s.SynchroIndex, 2);  // the tick's sample opened the fresh window
  EXPECT_EQ(b.s.SynchroSamples[1], 1);
  EXPECT_EQ(b.s.SynchroSamples[2], 0);
}

TEST_F(ReceiveTickTest, AMarkOfNineteenSamplesChangesNothing) {
  mark = true;
  b.sim.Tick(190);
  EXPECT_EQ(b.s.SynchroIndex, 20);
  mark = false;
  b.sim.Tick(10);
  EXPECT_EQ(b.s.SamplePeriod, 10);
  EXPECT_EQ(b.Shown(24, 9, 4), " 70 ");  // start-up's speed, nothing written over it
  EXPECT_EQ(b.s.SynchroIndex, 2);  // evaluated and cleared on tick 191; tick 200 recorded a space
  EXPECT_EQ(b.s.SynchroSamples[1], 0);
}

TEST_F(ReceiveTickTest, ForegroundConsoleStateSurvivesTheReceiveWork) {
  // The foreground has made the status line current, set white and placed the
  // cursor for "MANUAL" when the tick ends a character and locks the synchro.
  MakeCurrent(StatusWindow);
  platform::SetTextColor(15);
  platform::GotoXY(21, 1);
  platform::ConsoleState before = platform::SaveConsole();
  b.s.SamplePeriod = 5;
  const char* samples = "10111000";
  for (int i = 0; samples[i] != '\0'; ++i) {
    mark = samples[i] == '1';
    b.sim.Tick(5);
  }
  const char* window = "1011110001010111100";
  for (int i = 0; i < 19; ++i) b.s.SynchroSamples[i + 1] = window[i] == '1';
  b.s.SynchroIndex = 20;
  b.sim.Tick(1);
  ASSERT_EQ(b.Shown(10, 4, 1), "A");
  ASSERT_EQ(b.Shown(24, 9, 4), "140*");
  platform::ConsoleState after = platform::SaveConsole();
  EXPECT_EQ(after.x1, before.x1);
  EXPECT_EQ(after.y1, before.y1);
  EXPECT_EQ(after.x2, before.x2);
  EXPECT_EQ(after.y2, before.y2);
  EXPECT_EQ(after.cursor_x, before.cursor_x);
  EXPECT_EQ(after.cursor_y, before.cursor_y);
  EXPECT_EQ(after.attr, before.attr);
  platform::WriteText("MANUAL");
  EXPECT_EQ(b.Shown(24, 24, 6), "MANUAL");
  EXPECT_EQ(b.Colours(24, 24, 6), "FFFFFF");
}

}  // namespace
