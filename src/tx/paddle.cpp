// The paddle's keyer. Each tick reads both contacts once; an element is its
// mark and the element gap after it, and what follows is decided at the end of
// the gap from the contacts held then and the presses remembered meanwhile.
// Every count is the TX speed's as the keyer has it, so the paddle keys at the
// speed the text would.
#include "tx/paddle.h"

#include <algorithm>

#include "platform/hardware.h"
#include "platform/machine.h"
#include "platform/net_mailbox.h"
#include "platform/paddle.h"
#include "rx/decoding.h"
#include "tx/keyer.h"
#include "tx/transmit_mode.h"
#include "tx/wire_delay.h"

namespace {

constexpr std::int32_t kStuckTicks = 5462;  // 20 s of fast ticks
constexpr std::int32_t kCountCap = 1 << 30;
constexpr std::int32_t kSidetoneLiveTicks = 546;  // 2 s

std::int32_t Saturated(std::int32_t n) { return n < kCountCap ? n + 1 : n; }

bool Held(const PaddleState& p, std::uint8_t kind) { return kind == PaddleDot ? p.Dot : p.Dash; }
bool Remembered(const PaddleState& p, std::uint8_t kind) { return kind == PaddleDot ? p.DotMemory : p.DashMemory; }
std::uint8_t Other(std::uint8_t kind) { return kind == PaddleDot ? PaddleDash : PaddleDot; }

// From the end of a mark to the start of the next character's first mark.
std::int32_t LetterGap(const Station& s) { return s.LetterGapTicks + 3; }

void KeyDown(Station& s) {
  WriteModemControl(s, platform::kMcrDtr);
  if (s.SidetoneHz != 0) SpeakerOn(s.SidetoneHz);
}

void KeyUp(Station& s) {
  WriteModemControl(s, 0);
  SpeakerOff();
}

void Emit(Station& s, char c, int ticks_ago) {
  PaddleState& p = s.Paddle;
  if (p.TextCount == PaddleState::kTextSize) {  // an echo never read: the oldest goes
    p.TextHead = static_cast<std::uint8_t>((p.TextHead + 1) % PaddleState::kTextSize);
    --p.TextCount;
  }
  p.Text[(p.TextHead + p.TextCount) % PaddleState::kTextSize] = c;
  ++p.TextCount;
  PassToWire(s, WireKeyed, c, ticks_ago);
  platform::WakeForeground();  // for the echo
}

// A mark has ended: its units join the character's code word (a dot one unit
// down, a dash three, one unit up between them).
void MarkEnded(Station& s, std::uint8_t kind) {
  PaddleState& p = s.Paddle;
  int units = (p.CodeUnits > 0 ? 1 : 0) + (kind == PaddleDot ? 1 : 3);
  if (p.CodeUnits + units > 32) {
    p.CodeOverflow = true;
  } else {
    int at = p.CodeUnits + (p.CodeUnits > 0 ? 1 : 0);
    for (int i = 0; i < (kind == PaddleDot ? 1 : 3); ++i) p.Code |= 1u << (at + i);
    p.CodeUnits = static_cast<std::uint8_t>(p.CodeUnits + units);
  }
  p.SinceMark = 0;
  p.HadMark = true;
}

void MarkBegins(Station& s) {
  PaddleState& p = s.Paddle;
  if (!p.LetterOpen) {
    p.LetterOpen = true;
    p.Code = 0;
    p.CodeUnits = 0;
    p.CodeOverflow = false;
    PassToWire(s, WireBegins);
  }
  p.WordOpen = true;
}

// Two dots without a new element end the character, five the word.
void ReadBack(Station& s) {
  PaddleState& p = s.Paddle;
  if (p.LetterOpen && p.SinceMark >= 2 * s.DitTicks) {
    p.LetterOpen = false;
    PString<3> text;
    DecodeCode(p.CodeOverflow ? 0xFFFFFFFFu : p.Code, text);
    for (std::size_t i = 1; i <= text.size(); ++i) Emit(s, text.At(i), p.SinceMark);
  }
  if (p.WordOpen && p.SinceMark >= 5 * s.DitTicks) {
    p.WordOpen = false;
    Emit(s, ' ', 0);
    PassToWire(s, WireEnded);
  }
}

void StartElement(Station& s, std::uint8_t kind) {
  PaddleState& p = s.Paddle;
  p.Element = kind;
  p.ElementTick = 0;
  p.MarkTicks = kind == PaddleDot ? s.DitTicks : s.DahTicks;
  p.GapTicks = static_cast<std::int16_t>(s.GapTicks + 2);
  p.DotMemory = p.DashMemory = false;
  p.Pending = PaddleNone;
  MarkBegins(s);
}

// What follows the element ending now.
std::uint8_t NextElement(const PaddleState& p) {
  std::uint8_t now = p.Element, other = Other(now);
  switch (p.Mode) {
    case PaddleIambicA:
    case PaddleIambicB:
      if (Remembered(p, other) || Held(p, other)) return other;
      return Held(p, now) ? now : std::uint8_t{PaddleNone};
    case PaddleUltimatic:
      if (Remembered(p, other)) return other;
      if (p.Dot && p.Dash) return p.DashClosedAt > p.DotClosedAt ? PaddleDash : PaddleDot;
      if (Held(p, now)) return now;
      return Held(p, other) ? other : std::uint8_t{PaddleNone};
    default:  // a bug's dot paddle sends dots while it is held
      return p.Dot ? PaddleDot : PaddleNone;
  }
}

// Presses of the other paddle while an element runs: iambic A and ultimatic
// remember one that closes meanwhile, iambic B one closed at any tick.
void Remember(PaddleState& p, bool dot_pressed, bool dash_pressed) {
  if (p.Mode == PaddleBug) return;
  bool b = p.Mode == PaddleIambicB;
  if (p.Element == PaddleDot && (b ? p.Dash : dash_pressed)) p.DashMemory = true;
  if (p.Element == PaddleDash && (b ? p.Dot : dot_pressed)) p.DotMemory = true;
}

// The automatic element a press from rest starts: of two closed, the one
// closed first (the dot where both closed on one tick); a bug's dash contact
// and a straight key start none.
std::uint8_t Chosen(const PaddleState& p) {
  if (p.Mode == PaddleStraight) return PaddleNone;
  if (p.Dot && (p.Mode == PaddleBug || !p.Dash || p.DotClosedAt <= p.DashClosedAt)) return PaddleDot;
  return p.Dash && p.Mode != PaddleBug ? std::uint8_t{PaddleDash} : std::uint8_t{PaddleNone};
}

// The element to start from rest, or none: a hand contact keys at once; an
// automatic one waits for autospace's letter gap, remembered meanwhile.
std::uint8_t FromRest(Station& s) {
  PaddleState& p = s.Paddle;
  bool hand = p.Mode == PaddleStraight ? p.Dot : p.Mode == PaddleBug && p.Dash;
  if (hand) return PaddleHand;
  std::uint8_t kind = p.Pending != PaddleNone ? p.Pending : Chosen(p);
  if (kind == PaddleNone || p.Mode == PaddleStraight) return PaddleNone;
  if (p.HadMark && p.SinceMark < (p.Autospace ? LetterGap(s) : 0)) {
    p.Pending = kind;
    return PaddleNone;
  }
  return kind;
}

// A press while text is sent stops the text as Esc does. A mark of it cut off
// is followed by an element gap before the paddle's element, or the two would
// reach the air as one mark.
bool TakeOverFromText(Station& s) {
  PaddleState& p = s.Paddle;
  if (s.TxQueue.empty() || (!p.Dot && !p.Dash)) return false;
  bool in_mark = (ReadKeyLine(s) & platform::kMcrDtr) != 0;
  TextOff(s);
  if (!in_mark) return false;
  p.HadMark = true;
  p.SinceMark = 0;
  return true;
}

}  // namespace

void PaddleStart(Station& s) {
  platform::PaddleWiring w = platform::GetPaddleWiring();
  s.Paddle = PaddleState{};
  if (w.com < 1 || w.com > 4 || w.com > ComPortCount() || ComPortBase(w.com) == 0) return;
  PaddleState& p = s.Paddle;
  p.Port = static_cast<std::uint16_t>(ComPortBase(w.com) + 6);
  p.DotBit = w.reverse ? w.dash_bit : w.dot_bit;
  p.DashBit = w.reverse ? w.dot_bit : w.dash_bit;
  p.Mode = static_cast<std::uint8_t>(w.mode);
  p.Autospace = w.autospace;
  std::int64_t ticks = (static_cast<std::int64_t>(w.hang_ms) * 1193181 + 500 * 4369) / (1000 * 4369);
  p.HangTicks = static_cast<std::int32_t>(ticks);
}

bool PaddleTick(Station& s, bool may_key, bool stop) {
  PaddleState& p = s.Paddle;
  if (p.Port == 0) return false;
  ++p.Clock;
  std::uint8_t msr = ReadPaddleContacts(s);
  bool dot = (msr & p.DotBit) != 0;
  bool dash = p.Mode != PaddleStraight && (msr & p.DashBit) != 0;
  // A contact closed since start-up (stuck, or wired the wrong way) keys
  // nothing until it has opened; one held for 20 s stops the keying.
  p.DotSeenOpen = p.DotSeenOpen || !dot;
  p.DashSeenOpen = p.DashSeenOpen || !dash;
  dot = dot && p.DotSeenOpen;
  dash = dash && p.DashSeenOpen;
  p.DotClosedTicks = dot ? Saturated(p.DotClosedTicks) : 0;
  p.DashClosedTicks = dash ? Saturated(p.DashClosedTicks) : 0;
  bool active = PaddleActive(s);
  if (p.DotClosedTicks == kStuckTicks || p.DashClosedTicks == kStuckTicks) stop = true;
  if (active && KeyReleasedByHost(s)) stop = true;  // past a stall the host's watchdog cut off
  if (active && !may_key) stop = true;
  if (stop && active) PaddleOff(s);
  if (stop || (!may_key && (dot || dash))) p.LockedOut = true;
  if (p.LockedOut) {
    if (!dot && !dash) p.LockedOut = false;
    dot = dash = false;
  }
  bool dot_pressed = dot && !p.DotWas, dash_pressed = dash && !p.DashWas;
  if (dot_pressed) p.DotClosedAt = p.Clock;
  if (dash_pressed) p.DashClosedAt = p.Clock;
  p.Dot = p.DotWas = dot;
  p.Dash = p.DashWas = dash;
  // Ticks since the last mark's end, as of this tick.
  if (!p.KeyedLastTick) p.SinceMark = Saturated(p.SinceMark);

  bool keyed = false;
  if (p.Element == PaddleHand) {
    bool hand = p.Mode == PaddleStraight ? dot : dash;
    if (hand) {
      KeyDown(s);
      ++p.ElementTick;
      keyed = true;
    } else {
      KeyUp(s);
      MarkEnded(s, p.ElementTick >= 2 * s.DitTicks ? PaddleDash : PaddleDot);
      p.Element = PaddleNone;
    }
  } else if (p.Element != PaddleNone) {
    if (p.ElementTick >= p.MarkTicks + p.GapTicks) {
      std::uint8_t next = NextElement(p);
      p.Element = PaddleNone;
      if (next != PaddleNone) StartElement(s, next);
    }
  }
  if (p.Element == PaddleNone && may_key && TakeOverFromText(s)) p.CutMark = true;
  if (p.CutMark && p.SinceMark < s.GapTicks + 2) {
    // The element waits out the gap after the text's mark, as a press remembered.
    if (p.Pending == PaddleNone) p.Pending = Chosen(p);
  } else if (p.Element == PaddleNone && may_key) {
    p.CutMark = false;
    std::uint8_t kind = FromRest(s);
    if (kind == PaddleHand) {
      p.Element = PaddleHand;
      p.ElementTick = 1;
      MarkBegins(s);
      KeyDown(s);
      keyed = true;
    } else if (kind != PaddleNone) {
      StartElement(s, kind);
    }
  }
  if (p.Element == PaddleDot || p.Element == PaddleDash) {
    Remember(p, dot_pressed, dash_pressed);
    if (p.ElementTick < p.MarkTicks) {
      KeyDown(s);
      keyed = true;
    } else if (p.ElementTick == p.MarkTicks) {
      KeyUp(s);
      MarkEnded(s, p.Element);
    }
    ++p.ElementTick;
  }
  if (!keyed) ReadBack(s);
  p.KeyedLastTick = keyed;
  p.QuietTicks = keyed || !s.TxQueue.empty() ? 0 : Saturated(p.QuietTicks);
  if (keyed) p.SidetoneLiveTicks = std::max(p.HangTicks, kSidetoneLiveTicks);
  else if (p.SidetoneLiveTicks > 0) --p.SidetoneLiveTicks;
  if ((p.SidetoneLiveTicks > 0) != p.SidetoneLive) {
    p.SidetoneLive = p.SidetoneLiveTicks > 0;
    platform::SetSidetoneLive(p.SidetoneLive);
  }
  bool was_active = active;
  active = PaddleActive(s);
  if (active) NoteTickSends();
  if (was_active && !active) platform::WakeForeground();  // what waited for it may go on
  return active;
}

void PaddleOff(Station& s) {
  PaddleState& p = s.Paddle;
  platform::InterruptsOff off(platform::InterruptLock());
  if (p.Element != PaddleNone || p.Pending != PaddleNone) {
    KeyUp(s);
    CutText(s);
  }
  p.Element = PaddleNone;
  p.Pending = PaddleNone;
  p.LetterOpen = false;
  p.HadMark = false;
  p.LockedOut = true;
  p.OpenAsked = false;
}

bool PaddleActive(const Station& s) {
  const PaddleState& p = s.Paddle;
  return p.Element != PaddleNone || p.Pending != PaddleNone || (p.HadMark && p.SinceMark < LetterGap(s));
}

std::uint64_t PaddleQuietTicks(const Station& s) {
  const PaddleState& p = s.Paddle;
  std::uint64_t quiet = platform::kQuietForever;
  if (p.Port == 0) return quiet;
  auto before = [&quiet](std::int64_t ticks) {  // the change comes Ticks from now
    if (ticks <= 1) quiet = 0;
    else if (static_cast<std::uint64_t>(ticks - 1) < quiet) quiet = static_cast<std::uint64_t>(ticks - 1);
  };
  // The element's next tick counts ElementTick: up on the mark's last, decided at the gap's end.
  if (p.Element == PaddleDot || p.Element == PaddleDash) {
    std::int64_t e = p.ElementTick;
    if (e <= p.MarkTicks) before(p.MarkTicks - e + 1);
    else before(p.MarkTicks + p.GapTicks - e + 1);
  }
  // A start held back (autospace, a cut mark of text), and the end of the
  // letter gap that holds text back.
  if (p.HadMark && p.Element == PaddleNone) {
    std::int64_t wait = p.CutMark ? s.GapTicks + 2 : LetterGap(s);
    if (p.SinceMark < wait) before(wait - p.SinceMark);
    if (p.SinceMark < LetterGap(s)) before(LetterGap(s) - p.SinceMark);
  }
  // A contact held until it counts as stuck.
  std::int64_t held = p.DotClosedTicks > p.DashClosedTicks ? p.DotClosedTicks : p.DashClosedTicks;
  if (held > 0 && held < kStuckTicks) before(kStuckTicks - held);
  return quiet;
}

bool TakePaddleText(Station& s, char& c) {
  platform::InterruptsOff off(platform::InterruptLock());
  PaddleState& p = s.Paddle;
  if (p.TextCount == 0) return false;
  c = p.Text[p.TextHead];
  p.TextHead = static_cast<std::uint8_t>((p.TextHead + 1) % PaddleState::kTextSize);
  --p.TextCount;
  return true;
}

std::uint32_t ServePaddleWaitTicks(const Station& s) {
  platform::InterruptsOff off(platform::InterruptLock());
  const PaddleState& p = s.Paddle;
  if (p.Port == 0 || !p.OpenedTx) return 0;
  std::int32_t left = p.HangTicks - p.QuietTicks;
  return left > 0 ? static_cast<std::uint32_t>(left) : 1;
}

void ServePaddleAtMainScreen(Station& s) {
  {
    platform::InterruptsOff off(platform::InterruptLock());
    if (!s.Paddle.OpenAsked || s.QuitRequested) return;
    s.Paddle.OpenAsked = false;
    s.Paddle.OpenedTx = true;
  }
  TransmitMode(s);
  s.Paddle.OpenedTx = false;
}

bool ServePaddleInTransmitMode(Station& s, bool& follow) {
  PaddleState& p = s.Paddle;
  if (p.Port == 0) {
    follow = false;
    return false;
  }
  // The paddle takes over transmit mode that a logger's text opened: it now
  // leaves after the paddle's hang.
  if (s.Net.OpenedTx && PaddleActive(s)) {
    s.Net.OpenedTx = false;
    p.OpenedTx = true;
  }
  // A view popup holds the current window: the echo would land in it.
  char c;
  while (!s.ViewOpen && TakePaddleText(s, c)) EchoCharacter(s, c);
  platform::InterruptsOff off(platform::InterruptLock());
  bool reading = PaddleActive(s) || p.LetterOpen || p.WordOpen || p.TextCount > 0;
  follow = reading || p.OpenedTx;
  return p.OpenedTx && !reading && p.QuietTicks >= p.HangTicks;
}
