// zeltrix --decode FILE: the station's own receive chain on a simulated
// machine, fed a recording and ticked as fast as the CPU allows, with every
// line of its TEXT window written out.
#pragma once

#include <cstdio>
#include <string>

namespace platform::host {

// Writes "mm:ss text" on Out for every TEXT-window line, mm:ss the moment in
// the recording its first character was written, and the line still open at
// the end. 0, or 2 with a one-line error on Err for a file it cannot use.
int RunDecode(const std::string& path, std::FILE* out, std::FILE* err);

}  // namespace platform::host
