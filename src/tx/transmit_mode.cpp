// Transmit mode: the keyboard loop while the station sends. Typed text is
// echoed in the TRANSMIT popup and queued; the tick keys it meanwhile.
#include "tx/transmit_mode.h"

#include <cstring>

#include "core/main_screen.h"
#include "files/bar_mouse.h"
#include "platform/console.h"
#include "platform/hardware.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "tx/keyer.h"
#include "tx/net_keyer.h"
#include "tx/paddle.h"
#include "tx/queue.h"
#include "tx/wire_delay.h"
#include "ui/popups.h"

using platform::InterruptLock;
using platform::InterruptsOff;

namespace {

constexpr char kEsc = 27;
constexpr char kBackspace = 8;
constexpr std::uint8_t kScanF1 = 59, kScanF8 = 66, kScanUp = 72, kScanDown = 80, kScanDel = 83;
constexpr std::uint8_t kScanAlt1 = 120, kScanAlt4 = 123;
// The speed and the TX port digit on the status line, in the window of columns 4..78 of row 24.
constexpr int kSpeedColumn = 64, kPortColumn = 71;

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool Sendable(char c) {
  return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '/' || c == '=' ||
         c == '?' || c == '%';
}

// Leaves the current window on the popup's inside, cleared, in colour 15.
void OpenTransmitPopup() {
  OpenPopup(15, 3, 65, 7, " *** TRANSMIT *** ", 11, 15);
  platform::ClearWindow();
  platform::SetTextColor(15);
}

// Call with the lock held.
void Redraw(Station& s) {
  OpenTransmitPopup();
  std::int32_t count = s.TxEchoCount < 0 ? 0 : s.TxEchoCount > kTxEchoSize ? kTxEchoSize : s.TxEchoCount;
  for (std::int32_t i = 1; i <= count; ++i) platform::WriteChar(s.TxEcho[i]);
}

// The tick's view popup may lie on top of the TRANSMIT popup; it goes first,
// so that the close takes the popup it means. Call with the lock held.
void CloseTransmitPopup(Station& s) {
  if (s.ViewOpen) CloseView(s);
  ClosePopup();
}

// Writes a field of the status line under the popup, then reopens and redraws
// the popup, as one step against the tick: a held right button would open its
// view in a gap, under the reopened popup, and the view's close would then
// take the TRANSMIT popup instead.
void ShowStatusField(Station& s, int column, long value, int width) {
  InterruptsOff off(InterruptLock());
  CloseTransmitPopup(s);
  MakeCurrent(StatusWindow);
  platform::SetTextColor(15);
  platform::GotoXY(column, 1);
  platform::WriteNumber(value, width);
  Redraw(s);
}

// Call with the lock held. A full echo drops its oldest character, so the
// popup always redraws the latest text.
void AddEcho(Station& s, char c) {
  if (s.TxEchoCount >= kTxEchoSize) {
    std::memmove(s.TxEcho + 1, s.TxEcho + 2, kTxEchoSize - 1);
    s.TxEchoCount = kTxEchoSize - 1;
  }
  ++s.TxEchoCount;
  s.TxEcho[s.TxEchoCount] = c;
}

void TypeCharacter(Station& s, char c) {
  bool full;
  {
    InterruptsOff off(InterruptLock());
    full = s.TxQueue.size() == PString<255>::kCapacity;
    if (!full) {
      AddEcho(s, c);
      platform::WriteChar(c);
      s.TxQueue.Append(c);
    }
  }
  if (full) FlushKeys();
}

void Backspace(Station& s, int x, int y) {
  InterruptsOff off(InterruptLock());
  if (s.TxQueue.empty()) return;  // what was sent cannot be taken back
  // The queue can be longer than the echo after a macro expansion.
  if (s.TxEchoCount > 0) --s.TxEchoCount;
  s.TxQueue.Delete(s.TxQueue.size(), 1);
  if (s.TxQueue.empty()) StopSending(s);  // the character being keyed was the one removed
  platform::GotoXY(x - 1, y);
  platform::WriteChar(' ');
  platform::GotoXY(x - 1, y);
}

// Replaces whatever waits, also mid-character. A character cut off inside (a
// mark, or a gap after one) is released at once and the leading blank starts
// a whole letter gap: left to the blank, the cut one's position and count
// would end the blank at once and shorten the next mark, or end it on the tick
// that keys it. In the leading blank of a text nothing is cut and its count
// runs on.
void SendBuffer(Station& s, int n) {
  InterruptsOff off(InterruptLock());
  bool keyed = (platform::PortIn(s.TxPort) & platform::kMcrDtr) != 0;
  if (keyed) {
    WriteModemControl(s, 0);
    SpeakerOff();
  }
  if (!s.TxQueue.empty()) CutText(s);  // the cut text's marks still in a PTT lead too
  if (keyed || s.ElementIndex != 0) {
    s.ElementIndex = 0;
    s.ElementTicks = 0;
  }
  QueueStoredText(s, s.Buffers[n].view());
  std::memcpy(s.TxEcho + 1, s.TxQueue.data, s.TxQueue.size());
  s.TxEchoCount = static_cast<std::int32_t>(s.TxQueue.size());
  platform::WriteText(std::string_view(s.TxEcho + 1, static_cast<std::size_t>(s.TxEchoCount)));
}

void ChangeSpeed(Station& s, std::uint8_t code) {
  {
    InterruptsOff off(InterruptLock());  // the four counts change together
    SpeedStep(s, code);
  }
  ShowStatusField(s, kSpeedColumn, s.TxSpeed, 3);
}

void ChangeTxPort(Station& s, int n) {
  s.SettingsChanged = true;
  {
    InterruptsOff off(InterruptLock());
    // The keyer writes only the new port from now on: a mark keyed on the old
    // one would stay keyed there.
    std::uint16_t port = s.TxPortTable[n];
    if (port != s.TxPort) {
      if (platform::PortIn(s.TxPort) & platform::kMcrDtr) WriteModemControl(s, 0);
      CutText(s);  // and what its PTT lead still holds, in a mark or in a gap
    }
    s.TxPort = port;
  }
  ShowStatusField(s, kPortColumn, n, 0);
}

void ExtendedKey(Station& s, std::uint8_t code) {
  if (code >= kScanF1 && code <= kScanF8) {
    SendBuffer(s, code - kScanF1 + 1);
  } else if (code == kScanDel) {
    platform::ClearWindow();  // the echo stays, for the next redraw
  } else if (code == kScanUp || code == kScanDown) {
    ChangeSpeed(s, code);
  } else if (code >= kScanAlt1 && code <= kScanAlt4) {
    ChangeTxPort(s, code - kScanAlt1 + 1);
  }
}

}  // namespace

bool QueueNetworkCharacters(Station& s, std::string_view queued, char shown) {
  InterruptsOff off(InterruptLock());
  if (s.TxQueue.size() + queued.size() > PString<255>::kCapacity) return false;
  if (shown != 0) {
    AddEcho(s, shown);
    platform::WriteChar(shown);
  }
  s.TxQueue.Append(queued);
  return true;
}

void EchoCharacter(Station& s, char c) {
  InterruptsOff off(InterruptLock());
  AddEcho(s, c);
  platform::WriteChar(c);
}

void ShowTxSpeed(Station& s) { ShowStatusField(s, kSpeedColumn, s.TxSpeed, 3); }

void TransmitMode(Station& s) {
  {
    InterruptsOff off(InterruptLock());
    SetMode(s, ModeTransmit);
    s.TxEchoCount = 0;
    s.StopKeyTaken = false;
  }
  OpenTransmitPopup();
  if (!PaddleActive(s)) KeyerOff(s);  // opened by the paddle, whose element runs on
  CursorShow();
  if (s.MousePresent) MouseShow();

  for (;;) {
    if (ServeNetworkInTransmitMode(s)) break;  // opened for a logger, whose text is all sent
    char key = platform::ReadKey();  // never with the lock held: it waits
    s.Net.OpenedTx = false;          // the operator has taken over
    s.Paddle.OpenedTx = false;
    s.LastKey = static_cast<std::uint8_t>(UpperCase(key));
    int x = platform::WhereX();
    int y = platform::WhereY();
    char c = static_cast<char>(s.LastKey);
    if (Sendable(c)) {
      TypeCharacter(s, c);
    } else if (c == kEsc) {
      InterruptsOff off(InterruptLock());
      // With text pending, or the paddle keying, the first Esc only stops sending.
      if (s.TxQueue.empty() && !PaddleActive(s)) break;
      KeyerOff(s);
    } else if (c == kBackspace) {
      Backspace(s, x, y);
    } else if (c == 0) {
      s.LastScan = static_cast<std::uint8_t>(platform::ReadKey());
      ExtendedKey(s, s.LastScan);
    }
  }

  {
    // One step against the tick: no view may open between the close and the mode change.
    InterruptsOff off(InterruptLock());
    KeyerOff(s);
    // What is still on its way to the wire goes out whole; it is told now.
    FlushToWire(s);
    CloseTransmitPopup(s);
    CursorHide();
    if (s.MousePresent) MouseHide();
    SetMode(s, ModeReceive);
  }
  SettleNetworkReplies(s);
}
