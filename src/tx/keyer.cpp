// Keyer timing: the speed number turned into tick counts, the four element
// steps that key the line one tick at a time, and stopping the keyer.
#include "tx/keyer.h"

#include "platform/hardware.h"
#include "platform/machine.h"
#include "platform/net_mailbox.h"
#include "platform/sent_text.h"
#include "tx/net_keyer.h"
#include "tx/paddle.h"
#include "tx/wire_delay.h"

namespace {

constexpr std::uint8_t kKeyDown = platform::kMcrDtr;  // DTR alone; RTS, OUT1, OUT2, loop off
constexpr std::uint8_t kKeyUp = 0;
constexpr std::int16_t kMinSpeed = 20, kMaxSpeed = 140, kSpeedIncrement = 2;
constexpr std::int16_t kKeyUpArrow = 72, kKeyDownArrow = 80;

// Added to the speed number before it divides the element lengths: the
// speed number alone would make the fast end of the range far too slow.
struct SpeedCorrectionRow {
  std::int16_t up_to_speed;
  std::int16_t addition;
};
constexpr SpeedCorrectionRow SpeedCorrection[] = {
    {25, 5}, {30, 7}, {43, 10}, {53, 14}, {80, 20}, {105, 29}, {130, 40}, {140, 55},
};

// A step of N runs N + 1 ticks; it ends on the tick that finds ElementTicks at N,
// so a count lowered meanwhile ends the step on its next tick.
bool StepEnds(Station& s, std::uint8_t count) {
  if (s.ElementTicks < count) {
    ++s.ElementTicks;
    return false;
  }
  s.ElementTicks = 0;
  ++s.ElementIndex;
  return true;
}

// The line and the tone are written on every tick of a mark, not just the first.
void MarkStep(Station& s, std::uint8_t count) {
  WriteModemControl(s, kKeyDown);
  if (s.SidetoneHz != 0) SpeakerOn(s.SidetoneHz);
  if (StepEnds(s, count)) {
    WriteModemControl(s, kKeyUp);
    SpeakerOff();
  }
}

}  // namespace

void SetTxTiming(Station& s) {
  std::int16_t addition = SpeedCorrection[0].addition;
  for (const SpeedCorrectionRow& row : SpeedCorrection) {
    addition = row.addition;
    if (s.TxSpeed <= row.up_to_speed) break;
  }
  int c = s.TxSpeed + addition;
  s.DitTicks = static_cast<std::uint8_t>(1000 / c);
  s.DahTicks = static_cast<std::uint8_t>(3000 / c);
  s.LetterGapTicks = s.DahTicks;
  // From the truncated dash count, not from the dot.
  s.GapTicks = static_cast<std::uint8_t>(s.DahTicks / 4);
}

void SpeedStep(Station& s, std::int16_t key_code) {
  if (key_code == kKeyUpArrow && s.TxSpeed < kMaxSpeed) {
    s.TxSpeed = static_cast<std::int16_t>(s.TxSpeed + kSpeedIncrement);
  } else if (key_code == kKeyDownArrow && s.TxSpeed > kMinSpeed) {
    s.TxSpeed = static_cast<std::int16_t>(s.TxSpeed - kSpeedIncrement);
  }
  // Also at a limit: the first speed key leaves the start counts for computed ones.
  SetTxTiming(s);
}

bool TuneStep(Station& s, std::int16_t ticks) {
  WriteModemControl(s, kKeyDown);
  if (s.SidetoneHz != 0) SpeakerOn(s.SidetoneHz);
  if (s.ElementTicks < ticks) {
    ++s.ElementTicks;
    return false;
  }
  WriteModemControl(s, kKeyUp);
  SpeakerOff();
  s.ElementTicks = 0;
  s.ElementIndex = 0;
  return true;
}

void DotStep(Station& s) { MarkStep(s, s.DitTicks); }
void DashStep(Station& s) { MarkStep(s, s.DahTicks); }
void GapStep(Station& s) { StepEnds(s, s.GapTicks); }
void LetterGapStep(Station& s) { StepEnds(s, s.LetterGapTicks); }

void CharacterKeyed(Station& s, char c) {
  // A character with marks is keyed on the tick of its last key-up, the one
  // before its letter gap; the blank has none and is keyed as it begins, but
  // what waits for its end is passed when its silence is over.
  if (c == ' ') {
    PassToWire(s, WireKeyed, c);
    return;
  }
  PassToWire(s, WireKeyed, c, 1);
  PassEchoesAhead(s, 1);
}

void CharacterDone(Station& s) {
  // A blank's silence is the end of what an echo behind it waits for.
  if (s.TxQueue.At(1) == ' ') PassEchoesAhead(s, 0);
  s.TxQueue.Delete(1, 1);
  s.ElementIndex = 0;
  if (s.TxQueue.empty()) {
    PassToWire(s, WireEnded);
    platform::WakeForeground();  // a logger's text is done
  }
}

void CutText(Station& s) {
  CutKeying(s);
  CutOffWire(s);
}

void KeyerOff(Station& s) {
  // Whole against the tick: a tick between the key-up and the emptied queue
  // would key the line again with nothing left to release it. The lock is
  // recursive, so the tick's own call (right mouse button) costs nothing more.
  platform::InterruptsOff off(platform::InterruptLock());
  TextOff(s);
  PaddleOff(s);
}

void TextOff(Station& s) {
  platform::InterruptsOff off(platform::InterruptLock());
  // Text still queued is stopped, and what the lead holds of it with it; with
  // nothing queued what was keyed runs out on the wire whole.
  bool stopping = !s.TxQueue.empty();
  WriteModemControl(s, kKeyUp);
  if (stopping) CutText(s);
  SpeakerOff();
  s.ElementTicks = 0;
  s.ElementIndex = 0;
  s.TxQueue.clear();
  SendingStoppedByHost();  // everything is stopped: a suspend's stop is done with
  PassToWire(s, WireCut);
  if (stopping) platform::WakeForeground();  // a stop from the tick ends a logger's text too
}

void StopSending(Station& s) {
  platform::InterruptsOff off(platform::InterruptLock());
  CutText(s);
  KeyerOff(s);
}
