// Left clicks on the bars send a buffer or macro line, a held right button
// views it. Everything here runs inside the timer tick: no allocation, and at
// most one string copy, one echo copy, one screen write and one popup.
#include "files/bar_mouse.h"

#include <cstring>

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "platform/net_mailbox.h"
#include "tx/queue.h"
#include "ui/popups.h"

using namespace platform;

namespace {

constexpr std::int16_t kLeftButton = 1, kRightButton = 2;
constexpr std::int16_t kBufferBarTop = 144, kBufferBarBottom = 160, kMacroBarY = 168;
constexpr int kBufferCellPixels = 48, kMacroCellPixels = 24;
constexpr int kBufferCells = 8, kMacroCells = 16, kGreetingCell = 16;
constexpr int kBufferViewTop = 9, kBufferViewBottom = 18, kMacroViewTop = 19, kMacroViewBottom = 21;

bool OnBufferBar(std::int16_t y) { return y >= kBufferBarTop && y <= kBufferBarBottom; }
bool OnMacroBar(std::int16_t y) { return y == kMacroBarY; }

// Cell numbers from 1; 0 outside the bar. The start-up mouse range keeps the
// pointer inside, but a cell number is never used unchecked as an index.
int BufferCell(std::int16_t x) {
  int k = x / kBufferCellPixels + 1;
  return (x >= 0 && k <= kBufferCells) ? k : 0;
}
int MacroCell(std::int16_t x) {
  int k = x / kMacroCellPixels + 1;
  return (x >= 0 && k <= kMacroCells) ? k : 0;
}

void LeftClick(Station& s, std::int16_t x, std::int16_t y) {
  if (!s.TxQueue.empty()) return;
  if (OnBufferBar(y)) {
    int k = BufferCell(x);
    if (k >= 1 && k <= s.BufferCount) QueueStoredText(s, s.Buffers[k].view());
  } else if (OnMacroBar(y)) {
    int k = MacroCell(x);
    if (k == kGreetingCell) {
      QueueStoredText(s, Greeting().view());
    } else if (k >= 1) {
      QueueStoredText(s, s.MacroSlots[k].view());
    }
  } else {
    return;
  }
  std::memcpy(s.TxEcho + 1, s.TxQueue.data, s.TxQueue.size());
  s.TxEchoCount = static_cast<std::int32_t>(s.TxQueue.size());
  WriteText(s.TxQueue.view());
}

void OpenView(Station& s, int y1, int y2, std::string_view kind, char label, std::string_view text) {
  PString<63> title(" * CURRENT ");
  title.Append(kind);
  title.Append('-');
  title.Append(label);
  title.Append(" TEXT * ");
  // The view only shows: the window, cursor and colour stay the foreground's,
  // so that what is typed meanwhile goes on into the TRANSMIT popup.
  ConsoleState under = SaveConsole();
  s.ViewOpen = true;
  s.ViewTop = static_cast<std::uint8_t>(y1);
  OpenPopup(1, y1, 48, y2, title.view(), 9, 10);
  ClearWindow();
  WriteText(text);
  RestoreConsole(under);
}

void RightClick(Station& s, std::int16_t x, std::int16_t y) {
  if (s.ViewOpen) return;
  if (OnBufferBar(y)) {
    int k = BufferCell(x);
    if (k >= 1 && !s.Buffers[k].empty())
      OpenView(s, kBufferViewTop, kBufferViewBottom, "BUFFER", BufferDigits[k - 1], s.Buffers[k].view());
  } else if (OnMacroBar(y)) {
    int k = MacroCell(x);
    if (k == kGreetingCell) {
      PString<2> greeting = Greeting();
      OpenView(s, kMacroViewTop, kMacroViewBottom, "MACRO", MacroDigits[k - 1], greeting.view());
    } else if (k >= 1 && !s.MacroSlots[k].empty()) {
      OpenView(s, kMacroViewTop, kMacroViewBottom, "MACRO", MacroDigits[k - 1], s.MacroSlots[k].view());
    }
  }
}

}  // namespace

void BarClick(Station& s, std::int16_t x, std::int16_t y, std::int16_t buttons) {
  if (buttons == kLeftButton) {
    LeftClick(s, x, y);
  } else if (buttons == kRightButton) {
    RightClick(s, x, y);
  }
}

void BarMouseTick(Station& s) {
  if (!s.MousePresent) return;
  if (s.TxQueue.empty() && (MouseButtonDown(1) || MouseButtonDown(2))) {
    MouseState(s.MouseX, s.MouseY, s.MouseButtons);
    BarClick(s, s.MouseX, s.MouseY, s.MouseButtons);
  }
  if (s.ViewOpen && !MouseButtonDown(2)) CloseView(s);
}

void CloseView(Station& s) {
  InterruptsOff off(InterruptLock());
  ConsoleState under = SaveConsole();
  int bottom = s.ViewTop == kBufferViewTop ? kBufferViewBottom : kMacroViewBottom;
  SetWindow(2, s.ViewTop + 1, 47, bottom - 1);  // a popup closes from its own inside
  ClosePopup();
  RestoreConsole(under);
  s.ViewOpen = false;
  platform::WakeForeground();  // a logger's request held back for the view may go on
}
