// The receive-mode keys: each changes a receive setting and shows it on the
// status line, or opens a dialog or mode of its own; and the help popup.
#include "core/commands.h"

#include <cctype>

#include "core/main_screen.h"
#include "files/config.h"
#include "files/correspondent.h"
#include "files/file_menus.h"
#include "platform/console.h"
#include "platform/hardware.h"
#include "platform/machine.h"
#include "rx/synchro.h"
#include "tx/transmit_mode.h"
#include "ui/popups.h"

using namespace platform;

namespace {

constexpr char kEnter = 13;
constexpr char kEsc = 27;
constexpr char kCtrlC = 3;  // asks before it ends, as Esc does

enum ReceiveKey : std::uint8_t {
  kAltH = 0x23, kAltX = 0x2D, kAltB = 0x30, kAltM = 0x32,
  kF9 = 0x43, kF10 = 0x44,
  kHome = 0x47, kUp = 0x48, kLeft = 0x4B, kRight = 0x4D, kDown = 0x50, kDel = 0x53,
  kAlt1 = 0x78, kAlt4 = 0x7B, kAlt5 = 0x7C, kAlt8 = 0x7F,
};

// Status line positions, in columns of StatusWindow (screen column - 3).
constexpr int kSynchroColumn = 21;
constexpr int kWordSepColumn = 55;
constexpr int kSpeedDigitsColumn = 7;
constexpr int kRxPortColumn = 36;
constexpr int kRxLineColumn = 38;

constexpr std::uint8_t kWordSepMin = 3, kWordSepMax = 20;

void SetStatusWindow() {
  MakeCurrent(StatusWindow);
  SetTextColor(15);
}

void ShowWordSep(const Station& s) {
  GotoXY(kWordSepColumn, 1);
  WriteNumber(s.WordSep, 2);
}

void HandleExtendedKey(Station& s, std::uint8_t code) {
  switch (code) {
    case kAltH: HelpScreen(s); break;
    case kAltX: ExitDialog(s); break;
    case kAltB: BufferFileMenu(s); break;
    case kAltM: MacroFileMenu(s); break;
    case kF9:
      {
        InterruptsOff off(InterruptLock());  // the tick reads it on every receive tick
        s.AutoSynchro = !s.AutoSynchro;
      }
      GotoXY(kSynchroColumn, 1);
      WriteText(s.AutoSynchro ? "AUTO  " : "MANUAL");
      break;
    case kF10: TransmitMode(s); break;
    case kUp:
      if (!s.AutoSynchro) {
        InterruptsOff off(InterruptLock());  // SamplePeriod, which the tick reads
        SynchroFaster(s, 1);
      }
      break;
    case kDown:
      if (!s.AutoSynchro) {
        InterruptsOff off(InterruptLock());
        SynchroSlower(s, 1);
      }
      break;
    case kLeft:
      if (s.WordSep > kWordSepMin) {
        InterruptsOff off(InterruptLock());  // the sampler reads it
        --s.WordSep;
        ShowWordSep(s);
      }
      break;
    case kRight:
      if (s.WordSep < kWordSepMax) {
        InterruptsOff off(InterruptLock());
        ++s.WordSep;
        ShowWordSep(s);
      }
      break;
    case kHome:
      {
        // The tick must not adjust the period from half-cleared samples.
        InterruptsOff off(InterruptLock());
        s.SamplePeriod = 10;
        ClearSynchroSamples(s);
        SearchReceiveTone(s);
      }
      // Stands until the synchro next shows the speed.
      GotoXY(kSpeedDigitsColumn, 1);
      WriteText("...");
      break;
    case kDel: {
      // Clearing and homing are one step, or a character decoded in between
      // would land at its old place in the cleared window.
      InterruptsOff off(InterruptLock());
      MakeCurrent(TextWindow);
      ClearWindow();
      s.TextCursorX = 1;
      s.TextCursorY = 1;
      break;
    }
    default:
      if (code >= kAlt1 && code <= kAlt4) {
        int n = code - (kAlt1 - 1);
        {
          InterruptsOff off(InterruptLock());
          s.SettingsChanged = true;
          s.RxPort = s.RxPortTable[n];
          ClearRts(s);
        }
        GotoXY(kRxPortColumn, 1);
        WriteNumber(n);
      } else if (code >= kAlt5 && code <= kAlt8) {
        {
          InterruptsOff off(InterruptLock());
          s.SettingsChanged = true;
          s.RxLine = static_cast<std::uint8_t>(code - (kAlt5 - 4));
          s.RxLineName = RxLineNames[s.RxLine];
        }
        // The blank covers the third letter of a longer name shown before.
        GotoXY(kRxLineColumn, 1);
        WriteText(s.RxLineName.view());
        WriteChar(' ');
      }
      break;
  }
}

}  // namespace

// Keys typed after the exit dialog has ended the run are left unread: handling
// them could reopen a dialog and set the receiver going again.
void ReceiveCommands(Station& s) {
  while (!s.QuitRequested && KeyPressed()) {
    SetStatusWindow();
    char key = static_cast<char>(std::toupper(static_cast<unsigned char>(ReadKey())));
    if (key == kEnter) {
      CorrespondentDialog(s);
    } else if (key == kEsc || key == kCtrlC) {
      ExitDialog(s);
    } else if (key == 0) {
      HandleExtendedKey(s, static_cast<std::uint8_t>(ReadKey()));
    }
  }
}

void HelpScreen(Station& s) {
  SetMode(s, ModeIdle);
  OpenPopup(33, 2, 79, 25, " *** HELP *** ", 11, 12);
  ClearWindow();

  constexpr int kHeading = 5, kBody = 2;
  struct HelpLine {
    int colour;
    const char* text;
  };
  static constexpr HelpLine kLines[] = {
      {kHeading, "    RECEIVER:"},
      {kBody, "    \x18\x19        -  manual synchro UP/DOWN"},
      {kBody, "    \x1B\x1A        -  word separation"},
      {kBody, "    ENTER     -  correspondent data"},
      {kBody, "    ALT-1..4  -  RX port COM1..4"},
      {kBody, "    ALT-5..7  -  RX modem to CTS/DSR/RI/DCD"},
      {kBody, "    ALT-B     -  buffers file menu"},
      {kBody, "    ALT-H     -  help"},
      {kBody, "    ALT-M     -  macros file menu"},
      {kBody, "    F9        -  synchro AUTO/MANUAL"},
      {kBody, "    F10       -  toggle TX mode"},
      {kBody, "    DEL       -  clear text window"},
      {kBody, "    HOME      -  retrive synchro loop"},
      {kBody, "    ESC/ALT-X -  exit"},
      {kHeading, "    TRANSMITTER:"},
      {kBody, "    \x18\x19       -  CW speed UP / DOWN"},
      {kBody, "    F1..8    -  send buffer 1..8"},
      {kBody, "    ALT-1..4 -  TX port COM1..4"},
      {kBody, "    DEL      -  clear TRANSMIT window"},
      {kBody, "    ESC      -  TX stop / toggle RX mode"},
      {kBody, "    MOUSE_L  -  send buffer / macro"},
      {kBody, "    MOUSE_R  -  view buffer / macro"},
  };
  constexpr int kCount = sizeof kLines / sizeof kLines[0];
  for (int i = 0; i < kCount; ++i) {
    SetTextColor(kLines[i].colour);
    WriteText(kLines[i].text);
    // No line end after the last: the window is exactly 22 rows and must not scroll.
    if (i + 1 < kCount) WriteLineEnd();
  }

  // Of an extended key only the leading 0 is taken; its code is read next as a character.
  ReadKey();
  ClosePopup();
  SetMode(s, ModeReceive);
}
