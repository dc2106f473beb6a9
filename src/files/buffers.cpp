// Buffer files (selector lines !1..!8 name the buffer the following text
// lines fill) and the bar of F1..F8 boxes under the TEXT window.
#include "files/buffers.h"

#include <string>

#include "platform/console.h"
#include "platform/machine.h"
#include "ui/pick_menu.h"
#include "ui/popups.h"

using namespace platform;

namespace {

constexpr std::size_t kBufferLineMax = 255;

bool IsSelector(const std::string& line) {
  return line.size() >= 2 && line[0] == '!' && line[1] >= '1' && line[1] <= '8';
}

}  // namespace

bool TextFileAtEnd(TextFile& f, int& error) {
  if (!AtEof(f)) return false;
  std::string rest;
  error = ReadLine(f, rest, 0);
  return true;
}

void ReportUnreadableFile(std::string_view name, int error) {
  std::string text = "Cannot read ";
  text += name;
  text += ": ";
  text += DosErrorText(error);
  MessageBox(text);
}

FileLoad LoadBufferFile(Station& s, std::string_view name) {
  const PString<12> file = name;
  const std::string found = FindInCurrentDirectory(file.view());
  if (found.empty()) {
    s.BufferCount = 0;
    return FileLoad::kMissing;
  }

  // Read into a scratch set, so that a file failing half-way leaves the buffers as they were.
  PString<255> buffers[9];
  std::uint8_t count = 0;
  int selected = 0;
  TextFile f;
  int error = OpenForReading(f, found);  // the name as it stands: no second search
  std::string line;
  while (!error && !TextFileAtEnd(f, error)) {
    error = ReadLine(f, line, kBufferLineMax);
    if (error) break;
    if (IsSelector(line)) {
      selected = line[1] - '0';
      if (selected > count) count = static_cast<std::uint8_t>(selected);
    }
    if (selected > 0 && (line.empty() || (line[0] != '!' && line[0] != '#'))) buffers[selected].Append(line);
  }
  if (f.fd >= 0) {
    int close_error = CloseFile(f);
    if (!error) error = close_error;
  }
  if (error) {
    ReportUnreadableFile(file.view(), error);
    return FileLoad::kUnreadable;
  }

  {
    InterruptsOff off(InterruptLock());
    for (int i = 1; i <= 8; ++i) s.Buffers[i] = buffers[i];
    s.BufferCount = count;
  }
  DrawBufferBar(s, true);
  return FileLoad::kLoaded;
}

void DrawBufferBar(Station& s, bool show) {
  SetWindow(1, 19, 49, 21);
  ClearWindow();
  const int count = show ? s.BufferCount : 8;
  for (int i = 1; i <= count; ++i) {
    const int x = 1 + 6 * (i - 1);
    DrawBox(x, 1, x + 5, 3, s.Buffers[i].empty() ? 8 : 10);
    GotoXY(x + 2, 2);
    WriteChar('F');
    WriteNumber(i);
  }
  SetWindow(1, 1, 80, 25);
  if (!show) s.BufferCount = 0;
}
