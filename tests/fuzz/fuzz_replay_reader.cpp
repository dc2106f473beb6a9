// Fuzzes the replay file reader: any bytes give either one error line naming
// the file and a line of it, or a line whose level only changes where the
// file says, read tick by tick.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/lines/line_sources.h"
#include "platform/machine.h"
#include "platform/sim_machine.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "replay reader: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::SimMachine sim;  // a folder of its own for the file
  std::string_view text(reinterpret_cast<const char*>(data), size);
  sim.WriteFile("replay.txt", text);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';

  platform::ReplayOptions options;
  options.path = sim.Directory() + "/replay.txt";
  options.line_bit = platform::kMsrDcd;
  std::string error;
  auto line = platform::MakeReplayLine(options, error);
  if (!line) {
    Check(error.rfind(options.path + ":", 0) == 0, "an error that does not name the file");
    std::size_t number = std::strtoul(error.c_str() + options.path.size() + 1, nullptr, 10);
    Check(number >= 1 && number <= lines, "an error naming a line the file does not have");
    Check(error.find('\n') == std::string::npos, "an error of more than one line");
    return 0;
  }
  // Each change of level needs a line of the file.
  std::uint8_t last = 0;
  std::size_t changes = 0;
  for (std::uint64_t tick = 0; tick < 4096; ++tick) {
    std::uint8_t level = line->ModemStatus(tick);
    Check(level == 0 || level == platform::kMsrDcd, "a level on another line than the one asked for");
    if (level != last) ++changes;
    last = level;
  }
  Check(changes <= lines, "more changes than lines");
  return 0;
}
