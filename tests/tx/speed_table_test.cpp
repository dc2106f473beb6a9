// The TX speed numbers in words per minute, measured on the keyed line: the
// table the README gives, held against the keyer. PARIS and its word gap are
// one word (50 dot lengths); a word per minute is one PARIS a minute.
// ZELTRIX_PRINT_SPEEDS=1 prints what was measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tx/keyer.h"
#include "tx/tx_bench.h"

namespace {

constexpr double kTicksPerSecond = 1193181.0 / 4369.0;

// Keys PARIS three times and measures the ticks from the first mark of the
// second word to that of the third: one whole word with its gap.
double WordsPerMinute(TxBench& b) {
  b.s.TxQueue = "PARIS PARIS PARIS ";
  b.Drain();
  std::vector<LineChange> c = Changes(b.Line());
  // PARIS has 14 marks: changes 0, 28 and 56 are the words' first key-downs.
  if (c.size() < 57) return 0;
  const double ticks = static_cast<double>(c[56].tick - c[28].tick);
  return 60.0 * kTicksPerSecond / ticks;
}

TEST(TxSpeedTableTest, SpeedNumbersInWordsPerMinute) {
  struct Row {
    const char* what;
    int speed;  // 0: the start values, before any Up or Down
    double wpm;
  } rows[] = {
      {"start values (shown as 70)", 0, 23.9}, {"20", 20, 8.6},   {"30", 30, 12.7},   {"40", 40, 16.9},
      {"50", 50, 22.0},                        {"60", 60, 27.0},  {"70", 70, 30.0},   {"80", 80, 32.9},
      {"90", 90, 39.1},                        {"100", 100, 43.1}, {"110", 110, 48.2}, {"120", 120, 52.7},
      {"130", 130, 56.3},                      {"140", 140, 62.5},
  };
  const bool print = std::getenv("ZELTRIX_PRINT_SPEEDS") != nullptr;
  for (const Row& r : rows) {
    TxBench b;
    if (r.speed != 0) {
      b.s.TxSpeed = static_cast<std::int16_t>(r.speed);
      SetTxTiming(b.s);  // as after an Up or Down that arrives at this number
    }
    const double wpm = WordsPerMinute(b);
    if (print) std::printf("TX %-28s dot %3d ticks  %5.1f WPM\n", r.what, b.s.DitTicks, wpm);
    EXPECT_NEAR(wpm, r.wpm, 0.05) << r.what;
  }
}

}  // namespace
