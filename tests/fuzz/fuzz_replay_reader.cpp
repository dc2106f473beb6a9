// Fuzzes the readers of timed rows, replay's and the paddle contacts': any
// bytes give either one error line naming the file and a line of it, or lines
// whose levels only change where the file says, read tick by tick.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// A reader's outcome: one error line naming the file and a line of it, or a
// line whose levels stay on Allowed and change no more often than the file
// has lines.
void CheckOutcome(std::unique_ptr<platform::LineBackend> line, const std::string& error, const std::string& path,
                  std::size_t lines, std::uint8_t allowed) {
  if (!line) {
    Check(error.rfind(path + ":", 0) == 0, "an error that does not name the file");
    std::size_t number = std::strtoul(error.c_str() + path.size() + 1, nullptr, 10);
    Check(number >= 1 && number <= lines, "an error naming a line the file does not have");
    Check(error.find('\n') == std::string::npos, "an error of more than one line");
    return;
  }
  std::uint8_t last = 0;
  std::size_t changes = 0;
  for (std::uint64_t tick = 0; tick < 4096; ++tick) {
    std::uint8_t level = line->ModemStatus(tick);
    Check((level & ~allowed) == 0, "a level on another line than the ones asked for");
    if (level != last) ++changes;
    last = level;
  }
  Check(changes <= lines, "more changes than lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::SimMachine sim;  // a folder of its own for the file
  std::string_view text(reinterpret_cast<const char*>(data), size);
  sim.WriteFile("rows.txt", text);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  const std::string path = sim.Directory() + "/rows.txt";

  platform::ReplayOptions replay;
  replay.path = path;
  replay.line_bit = platform::kMsrDcd;
  std::string error;
  CheckOutcome(platform::MakeReplayLine(replay, error), error, path, lines, platform::kMsrDcd);

  platform::ContactsOptions contacts;
  contacts.path = path;
  contacts.dot_bit = platform::kMsrRi;
  contacts.dash_bit = platform::kMsrCts;
  error.clear();
  CheckOutcome(platform::MakeContactsLine(contacts, error), error, path, lines, platform::kMsrRi | platform::kMsrCts);
  return 0;
}
