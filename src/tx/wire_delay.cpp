// A ring of the keyer's events, each due when the tick count reaches the tick
// it was keyed on plus the TX port's key delay; bounded, so the tick's part
// is constant time.
#include "tx/wire_delay.h"

#include "platform/hardware.h"
#include "platform/machine.h"
#include "platform/net_mailbox.h"
#include "platform/sent_text.h"

namespace {

void Tell(Station& s, const WireEvent& e) {
  switch (e.Kind) {
    case WireBegins: platform::TellCharacterBegins(); break;
    case WireKeyed: platform::TellKeyed(e.Char); break;
    case WireEnded: platform::TellTextEnded(false); break;
    case WireCut: platform::TellTextEnded(true); break;
    case WireEcho:
      if (s.Net.MarksPassed < 255) ++s.Net.MarksPassed;
      platform::WakeForeground();  // the reply is due
      break;
    default: break;
  }
}

WireEvent Pop(WireDelayState& w) {
  WireEvent e = w.Events[w.Head];
  w.Head = static_cast<std::uint16_t>((w.Head + 1) % WireDelayState::kSize);
  --w.Count;
  return e;
}

}  // namespace

void PassToWire(Station& s, WireEventKind kind, char c, int ticks_ago) {
  WireDelayState& w = s.Wire;
  std::uint64_t now = TickCount();
  std::uint64_t due = now + static_cast<std::uint64_t>(KeyingDelayTicks(s));
  due = due > static_cast<std::uint64_t>(ticks_ago) ? due - static_cast<std::uint64_t>(ticks_ago) : 0;
  if (w.Count == 0 && due <= now) {
    Tell(s, WireEvent{due, kind, c});
    return;
  }
  if (w.Count == WireDelayState::kSize) Tell(s, Pop(w));  // never with a lead the ring was sized for
  w.Events[(w.Head + w.Count) % WireDelayState::kSize] = WireEvent{due, kind, c};
  ++w.Count;
}

void ReleaseOnWire(Station& s) {
  if (s.Wire.Count == 0) return;
  std::uint64_t now = TickCount();
  while (s.Wire.Count > 0 && s.Wire.Events[s.Wire.Head].DueTick <= now) Tell(s, Pop(s.Wire));
  if (s.Wire.Count == 0) platform::WakeForeground();  // what waited for the wire may go on
}

void CutOffWire(Station& s) {
  while (s.Wire.Count > 0) {
    WireEvent e = Pop(s.Wire);
    if (e.Kind != WireKeyed && e.Kind != WireEcho) Tell(s, e);
  }
}

void FlushToWire(Station& s) {
  while (s.Wire.Count > 0) Tell(s, Pop(s.Wire));
}

bool WireIdle(const Station& s) { return s.Wire.Count == 0; }

std::uint64_t WireQuietTicks(const Station& s) {
  if (s.Wire.Count == 0) return platform::kQuietForever;
  std::uint64_t due = s.Wire.Events[s.Wire.Head].DueTick, now = TickCount();
  return due > now + 1 ? due - now - 1 : 0;
}
