// Fuzzes the buffer file reader: any bytes load without harm, and the buffers
// hold what the selector rules make of the file's lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/station.h"
#include "dos_text_model.h"
#include "files/buffers.h"
#include "platform/console.h"
#include "platform/sim_machine.h"
#include "ui/popups.h"

namespace {

// Loads the input as FUZZ.BUF, works out a second answer from the lines DosLines gives, and aborts
// where the two differ. Slots 1..3 and the popup depth are checked too, since a load must leave
// both as they were.
void Check(bool ok, const char* what) { ::Check(ok, "buffer reader", what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::SimMachine sim;
  platform::ConsoleStart();
  InitPopups();
  sim.WriteFile("FUZZ.BUF", std::string_view(reinterpret_cast<const char*>(data), size));

  Station s;
  s.MacroSlots[1] = "CALL";
  s.MacroSlots[2] = "599";
  s.MacroSlots[3] = "NAME";
  // The expected texts start empty, so a buffer the file never selects must lose this text.
  for (int i = 1; i <= 8; ++i) s.Buffers[i] = "OLD";
  LoadBufferFile(s, "FUZZ.BUF");

  std::string want[9];
  int selected = 0, count = 0;
  for (const std::string& line : DosLines(data, size, 255)) {
    if (line.size() >= 2 && line[0] == '!' && line[1] >= '1' && line[1] <= '8') {
      selected = line[1] - '0';
      // The highest selector counts, not the last: !3 followed by !1 gives 3.
      if (selected > count) count = selected;
    }
    // Lines before the first selector are dropped. A line such as !9 adds nothing and leaves the
    // earlier selection in force.
    if (selected > 0 && (line.empty() || (line[0] != '!' && line[0] != '#'))) {
      want[selected] = (want[selected] + line).substr(0, 255);
    }
  }

  Check(s.BufferCount <= 8, "BufferCount above 8");
  Check(s.BufferCount == count, "BufferCount differs from the highest selector");
  for (int i = 1; i <= 8; ++i) {
    Check(s.Buffers[i].size() <= 255, "a buffer beyond its capacity");
    Check(s.Buffers[i].view() == want[i], "a buffer differs from the file's lines");
  }
  Check(s.MacroSlots[1] == "CALL" && s.MacroSlots[2] == "599" && s.MacroSlots[3] == "NAME",
        "the correspondent's slots changed");
  Check(PopupDepth() == 0, "a popup left open");
  return 0;
}
