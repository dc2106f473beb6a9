// Fuzzes the macro file reader: any bytes load without harm, slots 4..15 hold
// the file's first twelve macro lines, and the correspondent's slots stay.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/station.h"
#include "dos_text_model.h"
#include "files/macros.h"
#include "platform/console.h"
#include "platform/sim_machine.h"
#include "ui/popups.h"

namespace {

void Check(bool ok, const char* what) { ::Check(ok, "macro reader", what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::SimMachine sim;
  platform::ConsoleStart();
  InitPopups();
  sim.WriteFile("FUZZ.MAC", std::string_view(reinterpret_cast<const char*>(data), size));

  Station s;
  s.MacroSlots[1] = "CALL";
  s.MacroSlots[2] = "599";
  s.MacroSlots[3] = "NAME";
  for (int i = 4; i <= 15; ++i) s.MacroSlots[i] = "OLD";
  LoadMacroFile(s, "FUZZ.MAC");

  // The first line is read before the end is tested: no lines read as one empty line.
  std::vector<std::string> lines = DosLines(data, size, 45);
  if (lines.empty()) lines.emplace_back();
  std::string want[16];
  int count = 3;
  for (const std::string& line : lines) {
    if (count == 15) break;
    if (line.empty() || (line[0] != '!' && line[0] != '#' && line[0] != '(')) want[++count] = line;
  }

  Check(s.MacroCount >= 3 && s.MacroCount <= 15, "MacroCount outside 3..15");
  Check(s.MacroCount == count, "MacroCount differs from the macro lines");
  for (int i = 4; i <= 15; ++i) {
    Check(s.MacroSlots[i].size() <= 45, "a slot beyond its capacity");
    Check(s.MacroSlots[i].view() == want[i], "a slot differs from the file's lines");
  }
  Check(s.MacroSlots[1] == "CALL" && s.MacroSlots[2] == "599" && s.MacroSlots[3] == "NAME",
        "the correspondent's slots changed");
  Check(PopupDepth() == 0, "a popup left open");
  return 0;
}
