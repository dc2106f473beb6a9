// Macro files (their lines fill macro slots 4..15) and the macro bar of row 22,
// one label per slot and F for the greeting.
#include "files/macros.h"

#include <string>

#include "files/buffers.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"

using namespace platform;

namespace {

constexpr std::size_t kMacroLineMax = 45;
constexpr int kFirstMacroSlot = 4;
constexpr int kLastMacroSlot = 15;

bool IsComment(const std::string& line) {
  return !line.empty() && (line[0] == '!' || line[0] == '#' || line[0] == '(');
}

int LabelColumn(int slot) { return 3 * slot - 1; }

}  // namespace

FileLoad LoadMacroFile(Station& s, std::string_view name) {
  const PString<12> file = name;
  const std::string found = FindInCurrentDirectory(file.view());
  if (found.empty()) {
    s.MacroCount = 3;
    DrawMacroBar(s, true);
    return FileLoad::kMissing;
  }

  // Scratch slots: a file failing half-way leaves the loaded macros as they were.
  PString<45> slots[kLastMacroSlot + 1];
  int count = kFirstMacroSlot - 1;
  TextFile f;
  int error = OpenForReading(f, found);  // the name as it stands: no second search
  std::string line;
  // The first line is read before the end is tested: an empty file is one empty macro line.
  while (!error) {
    error = ReadLine(f, line, kMacroLineMax);
    if (error) break;
    if (!IsComment(line)) slots[++count] = line;
    if (count == kLastMacroSlot || TextFileAtEnd(f, error)) break;
  }
  if (f.fd >= 0) {
    int close_error = CloseFile(f);
    if (!error) error = close_error;
  }
  if (error) {
    ReportUnreadableFile(file.view(), error);
  } else {
    InterruptsOff off(InterruptLock());
    for (int i = kFirstMacroSlot; i <= kLastMacroSlot; ++i) s.MacroSlots[i] = slots[i];
    s.MacroCount = static_cast<std::uint8_t>(count);
  }
  DrawMacroBar(s, true);
  return error ? FileLoad::kUnreadable : FileLoad::kLoaded;
}

void DrawMacroBar(Station& s, bool show) {
  SetWindow(1, 22, 79, 22);
  if (!show) {
    ClearWindow();
    SetTextColor(8);
  }
  for (int i = 1; i <= kLastMacroSlot; ++i) {
    if (show) SetTextColor(s.MacroSlots[i].empty() ? 8 : 15);
    GotoXY(LabelColumn(i), 1);
    WriteChar(MacroDigits[i - 1]);
  }
  SetTextColor(15);
  GotoXY(LabelColumn(16), 1);
  WriteChar(MacroDigits[15]);
}
