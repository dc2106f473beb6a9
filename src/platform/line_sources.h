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
  std::string named_at = "";  // where the file was named ("MACHINE.INI:4"), for the errors of opening it
};
// Reads and checks the whole file first; on a bad file returns null and sets
// Error to "FILE:LINE: problem", or to "NAMED_AT: cannot open FILE: why".
std::unique_ptr<LineBackend> MakeReplayLine(const ReplayOptions& options, std::string& error);

// Opens a line source's input file for reading. The open cannot block (a FIFO
// would hang the start) and only a regular file is kept: a device or a pipe
// never ends. A descriptor, or -1 with Problem ("cannot open FILE: why").
int OpenRegularFile(const std::string& path, std::string& problem);

}  // namespace platform
