// The station's life cycle: start-up in its fixed order, the fast timer tick
// with its modes, and the shutdown that puts the machine back.
#include "core/startup.h"

#include <algorithm>
#include <string>

#include "core/commands.h"
#include "core/main_screen.h"
#include "files/bar_mouse.h"
#include "files/buffers.h"
#include "files/config.h"
#include "files/file_menus.h"
#include "files/macros.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/hardware.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "rx/sampler.h"
#include "rx/synchro.h"
#include "platform/net_mailbox.h"
#include "platform/video.h"
#include "tx/net_keyer.h"
#include "tx/paddle.h"
#include "tx/keyer.h"
#include "tx/queue.h"
#include "tx/wire_delay.h"
#include "ui/popups.h"

using namespace platform;

namespace {

constexpr int kRightButton = 2;
constexpr std::uint64_t kReceiveQuietTicks = 27;  // 100 ms

// A fatal file or console error after the tick is installed must not leave
// TimerTick on vector 8 or the fast divisor in the timer.
void RestoreTimer(void* context) {
  auto* s = static_cast<Station*>(context);
  InterruptsOff off(InterruptLock());
  if (GetTimerVector() == Vector{TimerTickHandler, s}) SetTimerVector(s->OldTimerVector);
  SetTimerDivisor(kRestoreDivisor);
  WriteModemControl(*s, 0);
  SpeakerOff();
}

}  // namespace

void StartUp(Station& s) {
  s = Station{};
  ConsoleStart();
  InitPopups();

  s.RxPortTable[1] = 0x3FE, s.RxPortTable[2] = 0x2FE, s.RxPortTable[3] = 0x3EE, s.RxPortTable[4] = 0x2EE;
  s.TxPortTable[1] = 0x3FC, s.TxPortTable[2] = 0x2FC, s.TxPortTable[3] = 0x3EC, s.TxPortTable[4] = 0x2EC;

  int n = ComPortCount();
  for (int i = 1; i <= n && i <= 4; ++i) {
    std::uint16_t b = ComPortBase(i);
    s.RxPortTable[i] = static_cast<std::uint16_t>(b + 6);
    s.TxPortTable[i] = static_cast<std::uint16_t>(b + 4);
  }

  s.ViewOpen = false;
  s.MacroFileName.clear();
  s.BufferFileName.clear();
  s.BufferFileChoice = 0;
  s.MacroFileChoice = 0;

  s.MousePresent = MouseReset();

  s.TxSpeed = 70;
  s.TxQueue.clear();
  s.DitTicks = 14, s.DahTicks = 42, s.GapTicks = 10, s.LetterGapTicks = 42;

  s.RxPort = s.RxPortTable[3];
  s.TxPort = s.TxPortTable[2];
  s.RxLine = 4;

  s.ElementTicks = 0;
  s.ElementIndex = 0;
  s.Mode = ModeReceive;
  PaddleStart(s);

  CursorHide();

  s.ChainCount = 0;
  s.AutoSynchro = true;
  s.SynchroIndex = 1;  // the first sample goes to entry 1, the first window holds 19
  s.RxLineName = "CTS";
  s.WordSep = 7;

  SetWindow(1, 1, 80, 25);
  ClearWindow();

  s.SamplePeriod = 10;
  s.PatternLen = 1;
  s.QuitRequested = false;
  for (int i = 1; i <= 3; ++i) s.Correspondent[i].clear();
  s.MacroSlots[2] = "599";

  DrawMainBoxes(s);
  ScanMacroFiles(s);
  ScanBufferFiles(s);

  MouseXRange(0, 376);
  MouseYRange(138, 168);

  DrawMacroBar(s, false);
  DrawBufferBar(s, false);
  DrawStatusAndFiles(s);
  if (ConfigPresent()) {
    GotoXY(51, 22);
    WriteText("CONFIG  FILE:  ");
    WriteText(kConfigFileName);
    ReadConfig(s);
  }
  HelpScreen(s);

  s.OldTimerVector = GetTimerVector();
  SetEmergencyHandler(RestoreTimer, &s);
  SetTimerVector(Vector{TimerTickHandler, &s});
  SetTimerDivisor(kFastTickDivisor);
  s.ChainEvery = kChainEvery;
}

void MainLoop(Station& s) {
  while (!s.QuitRequested) {
    ReceiveCommands(s);
    ServeNetworkAtMainScreen(s);
    ServePaddleAtMainScreen(s);
    // ReceiveCommands returns when no key is waiting; sleep until one is typed,
    // a logger sends a request or the paddle is pressed.
    if (!s.QuitRequested && !KeyPressed()) WaitForKeyOrDatagram(0);
  }
}

int RunStation(Station& s) {
  StartUp(s);
  MainLoop(s);
  Shutdown(s);
  if (s.SaveError != kDosOk) {
    // Under the farewell line, which the host shows once the terminal is its own again.
    WriteText(std::string(kConfigFileName) + " not saved: error " + std::to_string(s.SaveError) + " (" +
              DosErrorText(s.SaveError) + ")");
    WriteLineEnd();
    return 1;
  }
  return 0;
}

void ForwardTick(Station& s) {
  ++s.ChainCount;
  if (s.ChainEvery != 0 && s.ChainCount == s.ChainEvery) {
    s.ChainCount = 0;
    s.OldTimerVector();
  }
}

void TimerTick(Station& s) {
  ForwardTick(s);
  // Esc typed behind the host's too-small notice: it stops sending and does
  // nothing else, so that no dialog opens unseen.
  const bool stop_asked = TakeStopSendingRequest();
  // Taken in every mode: a suspend with nothing queued stops nothing later.
  const bool host_stop = SendingStoppedByHost();
  ReleaseOnWire(s);
  if (s.Mode == ModeReceive) {
    // A press at the main screen keys at once and asks the foreground for
    // transmit mode; behind the host's too-small notice it keys nothing.
    if (PaddleTick(s, ScreenShown(), stop_asked || host_stop) && !s.Paddle.OpenAsked) {
      s.Paddle.OpenAsked = true;
      WakeForeground();
    }
    ++s.SampleTicks;
    if (s.AutoSynchro && s.SynchroIndex == 20) AdjustSynchro(s);
    if (s.SampleTicks >= s.SamplePeriod) SampleLine(s);
  } else if (s.Mode == ModeTransmit) {
    if (stop_asked) {
      KeyerOff(s);
      s.StopKeyTaken = true;
      WakeForeground();
    }
    // While the paddle keys, text waits; the right button stops it as it stops text.
    bool right = s.MousePresent && MouseButtonDown(kRightButton);
    if (!PaddleTick(s, true, host_stop || right)) TransmitTick(s, host_stop);
    BarMouseTick(s);
  } else {
    PaddleTick(s, false, false);  // a popup owns the screen: presses key nothing
  }
  NoteQuietTicks(QuietTicksAhead(s));
  AcknowledgeInterrupt();
}

std::uint64_t QuietTicksAhead(const Station& s) {
  std::uint64_t quiet = std::min(WireQuietTicks(s), PaddleQuietTicks(s));
  // The receiver shows what it samples: at a tenth of a second its screen
  // follows the line closely enough; a dialog's screen changes by keys alone.
  if (s.Mode == ModeReceive) return std::min<std::uint64_t>(quiet, kReceiveQuietTicks);
  if (s.Mode != ModeTransmit) return quiet;
  // A button held keeps BarClick looking at the bars on every tick.
  if (s.MousePresent && s.MouseButtons != 0) return 0;
  if (s.MousePresent && (MouseButtonDown(1) || MouseButtonDown(kRightButton))) return 0;
  if (PaddleActive(s)) return quiet;  // text waits meanwhile
  return std::min(quiet, KeyerQuietTicks(s));
}

void TimerTickHandler(void* context) { TimerTick(*static_cast<Station*>(context)); }

bool ConfigPresent() { return !FindInCurrentDirectory(kConfigFileName).empty(); }

void Shutdown(Station& s) {
  MouseXRange(0, 632);
  MouseYRange(0, 198);
  MouseHide();
  SetTimerVector(s.OldTimerVector);
  SetTimerDivisor(kRestoreDivisor);
  SetEmergencyHandler(nullptr, nullptr);
  CursorShow();
  SetWindow(1, 1, 80, 25);
  SetTextColor(7);
  ClearWindow();
  WriteText(kFarewellLine);
  WriteLineEnd();
}
