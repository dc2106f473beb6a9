// The program's entry on Linux: the machine description, the host devices,
// the timer, the terminal, the station's run, and the same release of the
// hardware and the terminal on every way out.
#pragma once

#include <string>

int HostMain(int argc, char** argv);

namespace platform::host {

// The text the station left on its screen: the non-blank rows down to the
// console cursor's row, without trailing blanks, one line each.
std::string LeftOnScreen();

}  // namespace platform::host
