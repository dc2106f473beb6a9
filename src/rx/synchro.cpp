// The synchro: moves the sampling period one tick at a time until the longest
// mark run (a dash) lasts four samples, and shows the speed on the status line.
#include "rx/synchro.h"

#include "platform/console.h"
#include "rx/receive_console.h"

using namespace platform;

namespace {

constexpr int kMeasured = 20;       // entry 20 is never filled and closes the last run
constexpr int kTargetRun = 4;       // samples of a dash at the right period
constexpr std::int16_t kShortestPeriod = 5;
constexpr std::int16_t kLongestPeriod = 35;
constexpr long kSpeedScale = 700;   // speed shown = 700 div period
constexpr char kArrowUp = 24;
constexpr char kArrowDown = 25;

void ShowSpeed(const Station& s, char marker) {
  GotoXY(6, 1);
  WriteNumber(kSpeedScale / s.SamplePeriod, 3);
  WriteChar(marker);
}

}  // namespace

void AdjustSynchro(Station& s) {
  ReceiveConsoleGuard guard;
  int run = 0, longest = 0, shortest = kMeasured;
  for (int i = 1; i <= kMeasured; ++i) {
    if (s.SynchroSamples[i] == 1) {
      ++run;
    } else {
      if (run > 0 && run < shortest) shortest = run;
      if (run > longest) longest = run;
      run = 0;
    }
  }
  // Only a window holding dots and dashes says anything about the speed.
  if (longest / shortest > 1) {
    s.Mode = ModeIdle;
    MakeCurrent(StatusWindow);
    if (longest > kTargetRun) {
      SetTextColor(7);
      SynchroSlower(s, 1);
    } else if (longest < kTargetRun) {
      SetTextColor(7);
      SynchroFaster(s, 1);
    } else {
      SetTextColor(15);
      ShowSpeed(s, '*');
    }
    s.Mode = ModeReceive;
  }
  ClearSynchroSamples(s);
}

void ClearSynchroSamples(Station& s) {
  for (int i = 1; i <= 32; ++i) s.SynchroSamples[i] = 0;
  s.SynchroIndex = 1;
}

void SynchroSlower(Station& s, std::uint8_t n) {
  if (s.SamplePeriod >= kLongestPeriod) return;
  s.SamplePeriod = static_cast<std::int16_t>(s.SamplePeriod + n);
  ShowSpeed(s, kArrowDown);
}

void SynchroFaster(Station& s, std::uint8_t n) {
  if (s.SamplePeriod <= kShortestPeriod) return;
  s.SamplePeriod = static_cast<std::int16_t>(s.SamplePeriod - n);
  ShowSpeed(s, kArrowUp);
}
