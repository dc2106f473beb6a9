// The synchro's speed field against words per minute, measured on the
// receiver: clean PARIS keying at a known speed, from the start period, until
// the automatic synchro has settled; the speed field it then shows with "*".
// The table the README gives, held against the receiver.
// ZELTRIX_PRINT_SPEEDS=1 prints a sweep of 5..60 WPM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/startup.h"
#include "platform/hardware.h"
#include "rx/morse_keying.h"
#include "rx/rx_bench.h"

using namespace rx_test;

namespace {

constexpr double kTicksPerSecond = 1193181.0 / 4369.0;
constexpr double kSettleSeconds = 60, kWatchSeconds = 60;

// The speed fields shown with "*" while the keying ran after the settling time.
std::set<int> LockedSpeeds(double wpm) {
  std::string text;  // a word a minute per WPM: enough for the settling and the watch
  for (int i = 0; i < wpm * (kSettleSeconds + kWatchSeconds) / 60 + 2; ++i) text += "PARIS ";
  const std::vector<Transition> keying = KeyText(text, wpm, 0, 500000);
  RxBench b;
  std::size_t next = 0;
  bool level = false;
  b.sim.SetLine(3, [&](std::uint64_t tick) {
    const auto us = static_cast<std::uint64_t>(static_cast<double>(tick) * 1e6 / kTicksPerSecond);
    while (next < keying.size() && keying[next].micros <= us) level = keying[next++].level != 0;
    return level ? platform::kMsrCts : std::uint8_t{0};
  });
  SetTimerVector({TimerTickHandler, &b.s});
  SetTimerDivisor(kFastTickDivisor);
  std::set<int> locked;
  const auto settle = static_cast<std::uint64_t>(kSettleSeconds * kTicksPerSecond);
  const auto end = settle + static_cast<std::uint64_t>(kWatchSeconds * kTicksPerSecond);
  for (std::uint64_t t = 1; t <= end && next < keying.size(); ++t) {
    b.sim.Tick(1);
    if (t > settle && b.sim.Char(12, 24) == '*') locked.insert(700 / b.s.SamplePeriod);
  }
  return locked;
}

std::string Shown(const std::set<int>& speeds) {
  std::string out;
  for (int v : speeds) out += (out.empty() ? "" : "/") + std::to_string(v);
  return out.empty() ? "-" : out;
}

TEST(RxSpeedTableTest, SpeedFieldForWordsPerMinute) {
  if (std::getenv("ZELTRIX_PRINT_SPEEDS")) {
    for (int wpm = 5; wpm <= 60; ++wpm) std::printf("RX %2d WPM: %s\n", wpm, Shown(LockedSpeeds(wpm)).c_str());
  }
  struct Row {
    double wpm;
    const char* locked;  // speed fields shown with "*", or "-" for none
  } rows[] = {
      {5, "-"},          {8, "23/24/25"},   {12, "33/35/36/38"}, {15, "43/46"},  {20, "53/58/63"},
      {25, "70/77"},     {30, "77/87/100"}, {40, "100/116/140"}, {50, "140"},
  };
  for (const Row& r : rows) EXPECT_EQ(Shown(LockedSpeeds(r.wpm)), r.locked) << r.wpm << " WPM";
}

}  // namespace
