// zeltrix --decode FILE: the station's own receive chain on a simulated
// machine, fed a recording and ticked as fast as the CPU allows, with every
// line of its TEXT window written out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform::host {

struct DecodeOptions {
  double tone_hz = 0;  // of a sound file; 0: `tone auto`
  bool text = false;   // the rows as running text, without times
  // For the tests: every tick run, however long the line holds still, and
  // the count of ticks that were run.
  bool every_tick = false;
  std::uint64_t* ticks_run = nullptr;
};

// Writes "mm:ss text" on Out for every TEXT-window line, mm:ss the moment in
// the recording its first character was written, and the line still open at
// the end; with Text the rows joined as the window wrote them (a row whose
// last cells were left blank ends in a blank) on one line. 0, or 2 with a
// one-line error on Err for a file it cannot use.
int RunDecode(const std::string& path, const DecodeOptions& options, std::FILE* out, std::FILE* err);

}  // namespace platform::host
