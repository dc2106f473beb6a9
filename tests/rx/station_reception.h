// A whole receiver on the simulated machine fed by a line backend: when the
// synchro first locked, the text decoded from then on, and the final screen.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/startup.h"
#include "platform/hardware.h"
#include "platform/machine.h"
#include "rx/rx_bench.h"

namespace rx_test {

constexpr int kTextWidth = 42, kTextRows = 8;
constexpr double kTicksPerSecond = 1193181.0 / 4369.0;

struct Reception {
  std::uint64_t lock_tick = 0;  // first tick with "*" after the speed
  int lowest_period = 99, highest_period = 0;  // from the lock on
  std::string text_after_lock;
  // The same from the first "*" at a sampling period within one tick of the
  // last: at the sender's speed. (From the start value, a fast sender's
  // longest run may last four samples before the synchro has come down to
  // its speed, and the words after such a "*" are the synchro's.)
  std::uint64_t speed_lock_tick = 0;
  std::string text_after_speed_lock;
  std::string screen;  // characters and attributes of the whole screen at the end
};

// Position of the TEXT window's cursor in its cells read row by row.
inline int TextOffset(const Station& s) {
  if (s.TextCursorX == 0) return 0;
  return (s.TextCursorY - 1) * kTextWidth + (s.TextCursorX - 1);
}

// Runs a receiver with default start values on COM3 fed by Line, for Seconds.
// The text after the lock is taken from the lock on, or from Not_before_s
// where that comes later.
inline Reception Receive(platform::LineBackend& line, double seconds, double not_before_s = 0) {
  RxBench b;
  platform::AttachLine(3, &line);
  SetTimerVector({TimerTickHandler, &b.s});
  SetTimerDivisor(kFastTickDivisor);
  Reception r;
  int lock_offset = 0;
  bool counting = false;
  auto ticks = static_cast<std::uint64_t>(seconds * kTicksPerSecond);
  auto not_before = static_cast<std::uint64_t>(not_before_s * kTicksPerSecond);
  struct Lock {
    std::uint64_t tick;
    int period, offset;
  };
  std::vector<Lock> locks;  // each tick that shows "*" after none
  bool starred = false;
  for (std::uint64_t t = 1; t <= ticks; ++t) {
    b.sim.Tick(1);
    const bool star = b.sim.Char(12, 24) == '*';
    if (star && !starred) locks.push_back({t, b.s.SamplePeriod, TextOffset(b.s)});
    starred = star;
    if (r.lock_tick == 0 && star) r.lock_tick = t;
    if (!counting && r.lock_tick != 0 && t >= not_before) {
      counting = true;
      lock_offset = TextOffset(b.s);
    }
    if (r.lock_tick != 0) {
      r.lowest_period = std::min<int>(r.lowest_period, b.s.SamplePeriod);
      r.highest_period = std::max<int>(r.highest_period, b.s.SamplePeriod);
    }
  }
  std::string cells = b.sim.Region(4, 10, 45, 17);
  std::string stream;
  for (char c : cells)
    if (c != '\n') stream += c;
  if (r.lock_tick != 0) r.text_after_lock = stream.substr(lock_offset, TextOffset(b.s) - lock_offset);
  for (const Lock& lock : locks)
    if (std::abs(lock.period - b.s.SamplePeriod) <= 1) {
      r.speed_lock_tick = lock.tick;
      r.text_after_speed_lock = stream.substr(lock.offset, TextOffset(b.s) - lock.offset);
      break;
    }
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x) {
      r.screen += static_cast<char>(b.sim.Char(x, y));
      r.screen += static_cast<char>(b.sim.Attr(x, y));
    }
  platform::AttachLine(3, nullptr);
  return r;
}

inline bool EndsWith(std::string_view text, std::string_view tail) {
  return tail.size() <= text.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace rx_test
