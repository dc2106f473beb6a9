// Fuzzes the reading of ZELTRIX.CFG at start-up: any bytes give ports from the
// tables, a receive line of 4..7, names within their fields and an intact screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/startup.h"
#include "core/station.h"
#include "platform/sim_machine.h"

namespace {

bool InTable(const std::uint16_t (&table)[5], std::uint16_t port) {
  for (int i = 1; i <= 4; ++i)
    if (table[i] == port) return true;
  return false;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fresh machine each time: its own temporary folder as the current directory.
  platform::SimMachine sim;
  sim.WriteFile("ZELTRIX.CFG", std::string_view(reinterpret_cast<const char*>(data), size));
  for (int i = 0; i < 4; ++i) sim.Key(' ');  // the help popup, and any message box on the way
  Station s;
  StartUp(s);

  Check(InTable(s.RxPortTable, s.RxPort));
  Check(InTable(s.TxPortTable, s.TxPort));
  Check(s.RxLine >= 4 && s.RxLine <= 7);
  Check(s.BufferFileName.size() <= 12 && s.MacroFileName.size() <= 12);
  Check(!s.SettingsChanged);
  Check(s.Mode == ModeReceive);
  // Only the file name fields and the status digits change: nothing scrolled the screen.
  Check(sim.Char(1, 1) == 0xDA && sim.Char(79, 25) == 0xD9 && sim.Char(1, 24) == 0xB3);
  Check(sim.Text(22, 51, 76) == "CONFIG  FILE:  ZELTRIX.CFG");
  Shutdown(s);
  return 0;
}
