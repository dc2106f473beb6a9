// Line sources of the emulated machine that need no hardware: the practice
// sender (generated contact text keyed on a status line) and replay of a file
// of timed transitions. Both are clocked in timer interrupts by default.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/machine.h"

namespace platform {

enum class LineClock { kTick, kWall };

struct PracticeOptions {
  double wpm = 20;            // PARIS timing
  double spread_percent = 0;  // random timing spread, in percent of a dot
  std::uint8_t line_bit = kMsrCts;
  LineClock clock = LineClock::kTick;
  std::uint32_t seed = 1;
};
std::unique_ptr<LineBackend> MakePracticeLine(const PracticeOptions& options);

struct ReplayOptions {
  std::string path;
  std::uint8_t line_bit = kMsrCts;
  LineClock clock = LineClock::kTick;
};
// Reads and checks the whole file first; on a bad file returns null and sets
// Error to "FILE:LINE: problem".
std::unique_ptr<LineBackend> MakeReplayLine(const ReplayOptions& options, std::string& error);

}  // namespace platform
