// ZELTRIX.CFG: the ports, the receive line and the loaded file names kept
// between runs, and the exit dialog that offers to save them.
#include "files/config.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/main_screen.h"
#include "files/buffers.h"
#include "files/macros.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/hardware.h"
#include "platform/machine.h"
#include "ui/popups.h"

using namespace platform;

namespace {

constexpr std::size_t kConfigLineMax = 45;
constexpr char kEnter = 13;

bool Has(std::string_view line, std::string_view key) { return line.find(key) != std::string_view::npos; }

// The lines that name a buffer file and those that name a macro file, in file
// order; their loads wait for the end of the file (see LoadLastNamed).
struct NamedFiles {
  std::vector<std::string> buffer_lines, macro_lines;
};

// Every key is looked for anywhere in the line, so one line may set several
// things; within a group the later key wins.
void ApplyConfigLine(Station& s, std::string_view line, NamedFiles& named) {
  static constexpr std::string_view kRxKeys[] = {"RXPORT1", "RXPORT2", "RXPORT3", "RXPORT4"};
  static constexpr std::string_view kTxKeys[] = {"TXPORT1", "TXPORT2", "TXPORT3", "TXPORT4"};
  for (int i = 1; i <= 4; ++i)
    if (Has(line, kRxKeys[i - 1])) s.RxPort = s.RxPortTable[i];
  {
    InterruptsOff off(InterruptLock());  // the line backends take register writes only so
    ClearRts(s);
  }
  for (int i = 1; i <= 4; ++i)
    if (Has(line, kTxKeys[i - 1])) s.TxPort = s.TxPortTable[i];
  for (std::uint8_t bit = 4; bit <= 7; ++bit)
    if (Has(line, RxLineNames[bit])) s.RxLine = bit;
  if (Has(line, ".BUF")) named.buffer_lines.emplace_back(line);
  if (Has(line, ".MAC")) named.macro_lines.emplace_back(line);
}

// What loading every named file in turn would leave, with each name loaded at
// most once (a file named on every line of a long file is read once, not once a
// line): the name and its field are the last line's, whether its file loads,
// is missing or cannot be read; the contents come from the last name that
// loads, and a name after it that does not load still resets the count.
// Not Loaded After: such a name came after the one loaded.
void LoadLastNamed(Station& s, const std::vector<std::string>& lines, PString<12>& file_name,
                   FileLoad (*load)(Station&, std::string_view), const ScreenWindow& field, bool& not_loaded_after) {
  not_loaded_after = false;
  if (lines.empty()) return;
  std::unordered_set<std::string> tried;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const PString<12> name{std::string_view(*line)};
    if (!tried.insert(name.str()).second) continue;
    if (load(s, name.view()) == FileLoad::kLoaded) break;
    not_loaded_after = true;
  }
  file_name = PString<12>{std::string_view(lines.back())};
  ShowFileName(field, lines.back());
}

[[noreturn]] void ConfigReadFailed(TextFile& f, int code) {
  CloseFile(f);
  FatalError(code, kConfigFileName);
}

// Digits of every table entry equal to Port, at the cursor.
void ShowPortDigits(const std::uint16_t (&table)[5], std::uint16_t port) {
  for (int i = 1; i <= 4; ++i)
    if (table[i] == port) WriteNumber(i);
}

}  // namespace

void ReadConfig(Station& s) {
  TextFile f;
  if (int e = OpenForReading(f, kConfigFileName)) FatalError(e, kConfigFileName);
  std::string line;
  NamedFiles named;
  while (!AtEof(f)) {
    if (int e = ReadLine(f, line, kConfigLineMax)) ConfigReadFailed(f, e);
    ApplyConfigLine(s, line, named);
  }
  CloseFile(f);
  bool not_loaded_after;
  LoadLastNamed(s, named.buffer_lines, s.BufferFileName, LoadBufferFile, BufferNameField, not_loaded_after);
  if (not_loaded_after) s.BufferCount = 0;
  LoadLastNamed(s, named.macro_lines, s.MacroFileName, LoadMacroFile, MacroNameField, not_loaded_after);
  if (not_loaded_after) s.MacroCount = 3;

  SetWindow(1, 1, 80, 25);
  GotoXY(39, 24);
  ShowPortDigits(s.RxPortTable, s.RxPort);
  GotoXY(74, 24);
  ShowPortDigits(s.TxPortTable, s.TxPort);
  GotoXY(41, 24);
  WriteText(RxLineNames[s.RxLine]);
  WriteChar(' ');
}

// Only ports the BIOS reports are numbered: a port it does not list leaves
// "RXPORT" or "TXPORT" without a number or a line end, and reading such a file
// keeps that port's start value.
int WriteConfig(Station& s) {
  TextFile f;
  int e = CreateForWriting(f, kConfigFileName);
  int ports = std::min<int>(ComPortCount(), 4);
  auto text = [&](std::string_view t) {
    if (e == kDosOk) e = WriteText(f, t);
  };
  auto line_end = [&] {
    if (e == kDosOk) e = WriteLineEnd(f);
  };
  auto port_numbers = [&](const std::uint16_t (&table)[5], std::uint16_t port) {
    for (int i = 1; i <= ports; ++i)
      if (table[i] == port) {
        const char digit = static_cast<char>('0' + i);
        text(std::string_view(&digit, 1));
        line_end();
      }
  };

  text("RXPORT");
  port_numbers(s.RxPortTable, s.RxPort);
  text("TXPORT");
  port_numbers(s.TxPortTable, s.TxPort);
  text(RxLineNames[s.RxLine]);
  line_end();
  if (!s.MacroFileName.empty()) {
    text(s.MacroFileName.view());
    line_end();
  }
  if (!s.BufferFileName.empty()) {
    text(s.BufferFileName.view());
    line_end();
  }
  if (e != kDosOk) {
    AbandonFile(f);
    return e;
  }
  return CloseFile(f);
}

void ExitDialog(Station& s) {
  SetMode(s, ModeIdle);
  CursorShow();
  OpenPopup(21, 12, 62, 14, " EXIT ", 12, 14);
  ClearWindow();
  GotoXY(2, 1);
  WriteText("  Do you really want to quit ?  (Y/N) ");
  GotoXY(35, 1);  // on the Y of (Y/N)
  char key = ReadKey();
  ClosePopup();

  if (std::toupper(static_cast<unsigned char>(key)) != 'Y' && key != kEnter) {
    CursorHide();
    SetMode(s, ModeReceive);
    return;
  }

  s.QuitRequested = true;
  if (s.SettingsChanged) {
    // Left open: the program ends next, and the shutdown clears the screen.
    OpenPopup(21, 14, 62, 16, " SAVE ", 12, 14);
    ClearWindow();
    GotoXY(2, 1);
    WriteText("  Save changes to .CFG file  ?  (Y/N) ");
    GotoXY(35, 1);
    key = ReadKey();
    // Reported once the shutdown has given the machine back.
    if (std::toupper(static_cast<unsigned char>(key)) == 'Y' || key == kEnter) s.SaveError = WriteConfig(s);
  }
}
