// Where a newcomer finds the README, for --help: installed beside the manual
// page, or in the sources the program was built in.
#pragma once

#include <string>

namespace platform::host {

// For the program at Exe: PREFIX/share/doc/zeltrix/README.md when Exe is
// PREFIX/bin/zeltrix and the file is there, else the README.md of the source
// tree whose build folder holds Exe; empty when neither is found.
std::string ReadmeBeside(const std::string& exe);
// The same for the running program (/proc/self/exe).
std::string OwnReadme();

}  // namespace platform::host
