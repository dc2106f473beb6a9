// The transmit queue's per-tick driver: one element step of the head character,
// or the expansion of a % code at the head; and the greeting by time of day.
#include "tx/queue.h"

#include <string_view>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/hardware.h"
#include "platform/mouse.h"
#include "platform/sent_text.h"
#include "tx/keyer.h"
#include "tx/net_keyer.h"
#include "tx/sequences.h"
#include "tx/wire_delay.h"

namespace {

constexpr char kMacroMark = '%';
constexpr int kGreetingCell = 16;  // code F; cells 1..15 are the macro slots
constexpr int kRightButton = 2;

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Position 1..16 of a code in "0123456789ABCDEF", compared as stored; 0 when it is none.
int MacroCell(char code) {
  for (int k = 1; k <= kGreetingCell; ++k) {
    if (MacroDigits[k - 1] == code) return k;
  }
  return 0;
}

// Text up to a % at its very end that no code follows; a % followed by a %
// is a code of its own, so pairs are counted from the front. At most 255
// characters, so bounded within the tick.
std::string_view WithoutOpenCode(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != kMacroMark) {
      ++i;
    } else if (i + 1 < text.size()) {
      i += 2;
    } else {
      return text.substr(0, i);
    }
  }
  return text;
}

// Drops a % at the very end of the queue that no code follows: stored text
// has no next key to give it one.
void DropOpenCode(Station& s) {
  std::size_t keep = WithoutOpenCode(s.TxQueue.view()).size();
  if (keep < s.TxQueue.size()) s.TxQueue.Delete(keep + 1, 1);
}

// A slot ending in % takes the character after the code as the next code, as
// any inserted text is examined afresh; only at the queue's end is it open.
void ExpandMacro(Station& s) {
  char code = s.TxQueue.At(2);
  s.TxQueue.Delete(1, 2);
  int cell = MacroCell(code);
  if (cell == kGreetingCell) {
    s.TxQueue.Prepend(Greeting().view());
  } else if (cell != 0) {
    const bool at_end = s.TxQueue.empty();
    s.TxQueue.Prepend(s.MacroSlots[cell].view());
    if (at_end) DropOpenCode(s);
  }
}

}  // namespace

void KeyerStep(Station& s) {
  char head = UpperCase(s.TxQueue.At(1));
  if (RunElementSequence(s, head)) return;
  if (head == kMacroMark) {
    // A % typed last waits, unkeyed, for the code the operator types next.
    if (s.TxQueue.size() >= 2) ExpandMacro(s);
    return;
  }
  if (NetKeyerStep(s, head)) return;
  CharacterDone(s);
}

void QueueStoredText(Station& s, std::string_view text) {
  PassToWire(s, WireCut);  // a stored text is a text of its own
  s.TxQueue = " ";
  s.TxQueue.Append(text);
  DropOpenCode(s);
}

std::uint64_t KeyerQuietTicks(const Station& s) {
  if (s.TxQueue.empty()) return platform::kQuietForever;
  // The ends of characters matter where a logger waits for an echo, and at
  // the text's end.
  std::string_view rest = s.TxQueue.view().substr(1);
  bool ends = rest.find(kNetMark) != std::string_view::npos || rest.find_first_not_of(' ') == std::string_view::npos;
  char head = UpperCase(s.TxQueue.At(1));
  if (head != kNetMark) return StepQuietTicks(s, head, false, ends);
  char code = s.TxQueue.At(2);
  if (code == 'c' && s.TxQueue.size() >= 3) return TuneQuietTicks(s);
  return StepQuietTicks(s, code, true, ends);
}

PString<2> Greeting() {
  platform::TimeOfDay t = platform::GetTime();
  int m = 60 * t.hours + t.minutes;
  if (m >= 1 && m <= 719) return PString<2>("GM");
  if (m >= 720 && m <= 1139) return PString<2>("GA");
  return PString<2>("GE");  // also the minute 00:00 itself
}

void TransmitTick(Station& s, bool host_stop) {
  if (s.TxQueue.empty()) {
    ForgetHostRelease(s);  // a stall with nothing queued only lengthened a pause
    return;
  }
  // Back from a suspend that took the transmitter off the air, or past a stall
  // that the host's watchdog cut off: the rest is dropped, as by Esc.
  if (host_stop || KeyReleasedByHost(s)) {
    StopSending(s);
    return;
  }
  NoteTickSends();
  KeyerStep(s);
  if (s.MousePresent && MouseButtonDown(kRightButton)) StopSending(s);
}
