// The network keyer protocol: one request a datagram, plain text to key or an
// ESC request. The foreground takes the requests where it waits for keys and
// applies each whole under the interrupt lock; text enters the queue exactly
// as typed text does, so it is keyed by the same tick.
#include "tx/net_keyer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/main_screen.h"
#include "platform/console.h"
#include "platform/hardware.h"
#include "platform/machine.h"
#include "platform/net_mailbox.h"
#include "platform/video.h"
#include "tx/keyer.h"
#include "tx/paddle.h"
#include "tx/sequences.h"
#include "tx/transmit_mode.h"
#include "tx/wire_delay.h"

using platform::InterruptLock;
using platform::InterruptsOff;

namespace {

constexpr char kEsc = 27;
constexpr char kEchoMark = '^';
// Codes of a reply's mark in the queue besides the echo's: an ESC h that came
// while a text was keyed (its reply waits for the keying to drain), and a
// mark whose text has already reached its last key-up.
constexpr char kDrainMark = 'h';
constexpr char kPassedMark = '.';
constexpr int kMinWpm = 4, kMaxWpm = 60;
constexpr int kMinToneHz = 20, kMaxToneHz = 4000;  // below 20 Hz the speaker's divisor overflows
constexpr int kMaxLeadMs = 50;
constexpr int kMaxTuneSeconds = 10;
constexpr std::int16_t kMinSpeed = 20, kMaxSpeed = 140;
constexpr int kSpeedColumn = 64;  // the TX speed on the status line, in StatusWindow
constexpr double kTicksPerSecond = 1193181.0 / kFastTickDivisor;
constexpr char kBreakReply[] = "break\r\n";

// Ticks of the word PARIS and its word gap: 10 dots, 4 dashes, 9 gaps inside
// its five letters, five letter gaps each with its tick of CharacterDone,
// and the blank; a step of N runs N + 1 ticks.
int ParisTicks(int dit, int dah, int gap, int letter_gap) {
  return 10 * (dit + 1) + 4 * (dah + 1) + 9 * (gap + 1) + 5 * (letter_gap + 2) + (letter_gap + 2);
}

double WpmOfTicks(int ticks) { return 60.0 * kTicksPerSecond / ticks; }

struct SpeedRow {
  std::int16_t speed;
  double wpm;
};

// The keyed speed of every speed number, from the counts the speed keys give it.
const std::array<SpeedRow, 61>& SpeedTable() {
  static const std::array<SpeedRow, 61> table = [] {
    std::array<SpeedRow, 61> rows{};
    Station probe;
    for (int i = 0; i < 61; ++i) {
      probe.TxSpeed = static_cast<std::int16_t>(kMinSpeed + 2 * i);
      SetTxTiming(probe);
      rows[static_cast<std::size_t>(i)] = {probe.TxSpeed, KeyedWpm(probe)};
    }
    return rows;
  }();
  return table;
}

void SetSpeed(Station& s, std::int16_t speed) {
  s.TxSpeed = speed;
  SetTxTiming(s);
}

// A step of 2 WPM from the speed asked last, so that steps do not add up the
// rounding of the speed numbers; from the present counts when the speed keys
// have moved it since. A step that the coarse fast end of the speed numbers
// would round away moves one speed number instead.
void StepSpeedByWpm(Station& s, int delta_wpm) {
  int base = s.Net.AskedWpm;
  if (base == 0 || SpeedNumberForWpm(base) != s.TxSpeed) base = static_cast<int>(std::lround(KeyedWpm(s)));
  int asked = base + delta_wpm;
  asked = asked < kMinWpm ? kMinWpm : asked > kMaxWpm ? kMaxWpm : asked;
  s.Net.AskedWpm = static_cast<std::int16_t>(asked);
  std::int16_t next = SpeedNumberForWpm(asked);
  if (next == s.TxSpeed) next = static_cast<std::int16_t>(s.TxSpeed + (delta_wpm > 0 ? 2 : -2));
  if (next < kMinSpeed) next = kMinSpeed;
  if (next > kMaxSpeed) next = kMaxSpeed;
  SetSpeed(s, next);
  platform::WakeForeground();  // for the status line
}

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool Keyable(char c) {
  return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '/' || c == '=' || c == '?';
}

bool IsSign(char c) { return c == '*' || c == '<' || c == '(' || c == '!' || c == '&' || c == '>'; }

std::string_view WithoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// A whole decimal number, nothing else; false for anything malformed.
bool Number(std::string_view text, int& out) {
  text = WithoutLineEnd(text);
  if (text.empty()) return false;
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = v;
  return true;
}

void ShowSpeed(Station& s, bool transmit_mode) {
  if (transmit_mode) {
    ShowTxSpeed(s);
  } else {
    InterruptsOff off(InterruptLock());
    MakeCurrent(StatusWindow);
    platform::SetTextColor(15);
    platform::GotoXY(kSpeedColumn, 1);
    platform::WriteNumber(s.TxSpeed, 3);
  }
  InterruptsOff off(InterruptLock());
  s.Net.ShownSpeed = s.TxSpeed;
}

// Whether the tick's speed steps (or a request) moved TxSpeed from what the
// status line shows since the first request.
bool SpeedToShow(Station& s) {
  InterruptsOff off(InterruptLock());
  return s.Net.ShownSpeed != 0 && s.Net.ShownSpeed != s.TxSpeed;
}

void Owe(Station& s, const platform::NetPeer& to, std::string_view reply, bool marked) {
  if (s.Net.OwedCount == kNetReplies) return;  // a flood of replies asked: the rest are lost
  s.Net.OwedTo[s.Net.OwedCount] = to;
  s.Net.Owed[s.Net.OwedCount] = reply;
  s.Net.OwedMarked[s.Net.OwedCount] = marked;
  ++s.Net.OwedCount;
}

// Every reply owed. A marked one whose mark the tick has not passed belongs
// to a text that was cut off (Esc, the right button, a buffer key, a stop by
// the host): it is answered as an abort is.
void SendOwed(Station& s, bool aborted) {
  for (int i = 0; i < s.Net.OwedCount; ++i) {
    bool cut = aborted || s.Net.OwedMarked[i];
    platform::SendReply(s.Net.OwedTo[i], cut ? std::string_view(kBreakReply) : s.Net.Owed[i].view());
  }
  s.Net.OwedCount = 0;
  InterruptsOff off(InterruptLock());
  s.Net.MarksPassed = 0;
}

// For each mark the tick has passed: the replies up to the first marked one,
// whose text has just been keyed (an unmarked one before it was keyed earlier).
void SendPassed(Station& s) {
  std::uint8_t passed;
  {
    InterruptsOff off(InterruptLock());
    passed = s.Net.MarksPassed;
    s.Net.MarksPassed = 0;
  }
  for (; passed > 0 && s.Net.OwedCount > 0; --passed) {
    int n = 0;
    while (n < s.Net.OwedCount && !s.Net.OwedMarked[n]) ++n;
    if (n == s.Net.OwedCount) break;  // its reply was lost to a flood
    for (int i = 0; i <= n; ++i) platform::SendReply(s.Net.OwedTo[i], s.Net.Owed[i].view());
    for (int i = n + 1; i < s.Net.OwedCount; ++i) {
      s.Net.OwedTo[i - n - 1] = s.Net.OwedTo[i];
      s.Net.Owed[i - n - 1] = s.Net.Owed[i].view();
      s.Net.OwedMarked[i - n - 1] = s.Net.OwedMarked[i];
    }
    s.Net.OwedCount = static_cast<std::uint8_t>(s.Net.OwedCount - n - 1);
  }
}

void Abort(Station& s) {
  if (s.Net.WordMode) return;
  {
    InterruptsOff off(InterruptLock());
    if (!s.TxQueue.empty()) KeyerOff(s);
    s.Net.Sending = false;
  }
  SendOwed(s, true);
}

void Reset(Station& s) {
  {
    InterruptsOff off(InterruptLock());
    KeyerOff(s);
    // The start values, which are not the counts the speed keys give 70.
    s.TxSpeed = 70;
    s.DitTicks = 14;
    s.DahTicks = 42;
    s.GapTicks = 10;
    s.LetterGapTicks = 42;
    s.SidetoneHz = kSidetoneHz;
    s.Net.AskedWpm = 0;
    s.Net.Sending = false;
    platform::HoldPttBehind(s.TxPort, false);
    platform::SetPttLeadBehind(s.TxPort, 0);
  }
  s.Net.WordMode = false;
  s.Net.ReplyArmed = false;
  SendOwed(s, true);
}

bool IsReplyMark(char code) { return code == kEchoMark || code == kDrainMark; }

// ESC h while a text is keyed and nothing follows it: the reply goes once the
// keying has drained, as the daemon's does, behind a mark at the queue's end
// that a later text takes behind itself. False where nothing is keyed.
bool OweAfterTheKeying(Station& s, const platform::NetPeer& from, std::string_view reply) {
  {
    InterruptsOff off(InterruptLock());
    if (s.TxQueue.empty() || s.TxQueue.size() + 2 > PString<255>::kCapacity) return false;
    const char mark[2] = {kNetMark, kDrainMark};
    s.TxQueue.Append(std::string_view(mark, 2));
  }
  Owe(s, from, reply, true);
  return true;
}

// Takes a drain mark off the queue's end, for a text about to be queued;
// returns where its reply is owed, or -1 when the queue does not end in one.
int TakeDrainMark(Station& s) {
  {
    InterruptsOff off(InterruptLock());
    std::size_t n = s.TxQueue.size();
    if (n < 2 || s.TxQueue.At(n - 1) != kNetMark || s.TxQueue.At(n) != kDrainMark) return -1;
    s.TxQueue.Delete(n - 1, 2);
  }
  for (int i = s.Net.OwedCount - 1; i >= 0; --i)
    if (s.Net.OwedMarked[i]) return i;
  return -1;
}

// Puts the drain mark back behind the text, and its reply behind the text's.
void PutDrainMarkBack(Station& s, int owed) {
  constexpr char kMark[2] = {kNetMark, kDrainMark};
  if (!QueueNetworkCharacters(s, std::string_view(kMark, 2), 0)) return;
  platform::NetPeer to = s.Net.OwedTo[owed];
  PString<255> reply(s.Net.Owed[owed].view());
  for (int i = owed + 1; i < s.Net.OwedCount; ++i) {
    s.Net.OwedTo[i - 1] = s.Net.OwedTo[i];
    s.Net.Owed[i - 1] = s.Net.Owed[i].view();
    s.Net.OwedMarked[i - 1] = s.Net.OwedMarked[i];
  }
  s.Net.OwedTo[s.Net.OwedCount - 1] = to;
  s.Net.Owed[s.Net.OwedCount - 1] = reply.view();
  s.Net.OwedMarked[s.Net.OwedCount - 1] = true;
}

// An ESC request; text requests go through QueueText.
void ApplyEscape(Station& s, const platform::Datagram& d, bool transmit_mode) {
  std::string_view request = d.text();
  char code = request.size() > 1 ? request[1] : 0;
  std::string_view value = request.substr(request.size() > 2 ? 2 : request.size());  // empty, never null
  int n = 0;
  switch (code) {
    case '0': Reset(s); break;
    case '2':
      if (Number(value, n) && n >= kMinWpm && n <= kMaxWpm) {
        InterruptsOff off(InterruptLock());  // the four counts change together
        SetSpeed(s, SpeedNumberForWpm(n));
        s.Net.AskedWpm = static_cast<std::int16_t>(n);
      }
      break;
    case '3':
      if (Number(value, n) && (n == 0 || (n >= kMinToneHz && n <= kMaxToneHz))) {
        InterruptsOff off(InterruptLock());
        s.SidetoneHz = static_cast<std::uint16_t>(n);
        if (n == 0) SpeakerOff();
      }
      break;
    case '4': Abort(s); break;
    case '6': s.Net.WordMode = true; break;
    case 'a':
      if (Number(value, n) && (n == 0 || n == 1)) {
        InterruptsOff off(InterruptLock());
        platform::HoldPttBehind(s.TxPort, n == 1);
      }
      break;
    case 'd':
      // Too long a delay is cut to the longest, as the daemon does.
      if (Number(value, n) && n >= 0) {
        InterruptsOff off(InterruptLock());
        platform::SetPttLeadBehind(s.TxPort, n > kMaxLeadMs ? kMaxLeadMs : n);
      }
      break;
    case 'h': {
      PString<255> reply("h");
      reply.Append(WithoutLineEnd(value));
      reply.Append("\r\n");
      if (transmit_mode && OweAfterTheKeying(s, d.from, reply.view())) break;
      s.Net.ReplyArmed = true;
      s.Net.ArmedReply = reply.view();
      break;
    }
    default:
      // 5 (exit) never ends the operator's station; weight, device, port,
      // SSB, band, sound system and volume change nothing here.
      break;
  }
}

bool IsTune(std::string_view request, int& seconds) {
  return request.size() > 1 && request[0] == kEsc && request[1] == 'c' && Number(request.substr(2), seconds) &&
         seconds >= 0 && seconds <= kMaxTuneSeconds;
}

// True for a request that needs transmit mode: text with something to key, or a tune.
bool NeedsTransmitMode(std::string_view request) {
  int seconds = 0;
  if (IsTune(request, seconds)) return seconds > 0;
  if (!request.empty() && request[0] == kEsc) return false;
  return ConvertNetText(request).count > 0;
}

// In transmit mode a text that owes a reply is followed by a mark, which the
// tick passes at the text's last key-up (tx/keyer.cpp).
void QueueText(Station& s, const platform::Datagram& d, bool transmit_mode) {
  NetText text = ConvertNetText(d.text());
  int drain = transmit_mode ? TakeDrainMark(s) : -1;
  // Room kept for the marks behind the text: the drain mark goes back last.
  std::size_t reserve = drain < 0 ? 0 : (text.echo || s.Net.ReplyArmed) ? 4 : 2;
  std::uint16_t queued = 0;
  while (queued < text.count) {
    const NetUnit& u = text.units[queued];
    bool room;
    {
      InterruptsOff off(InterruptLock());
      room = s.TxQueue.size() + u.size + reserve <= PString<255>::kCapacity;
    }
    // Full: the rest is dropped.
    if (!room || !QueueNetworkCharacters(s, std::string_view(u.bytes, u.size), u.shown)) break;
    ++queued;
  }
  bool armed = s.Net.ReplyArmed;
  s.Net.ReplyArmed = false;
  if (text.echo || armed) {
    constexpr char kMark[2] = {kNetMark, kEchoMark};
    bool marked = transmit_mode && queued > 0 && QueueNetworkCharacters(s, std::string_view(kMark, 2), 0);
    if (text.echo) {
      PString<255> reply(text.echoed.view());
      reply.Append("\r\n");
      Owe(s, d.from, reply.view(), marked && !armed);
    }
    if (armed) Owe(s, d.from, s.Net.ArmedReply.view(), marked);
  }
  if (drain >= 0) PutDrainMarkBack(s, drain);
  InterruptsOff off(InterruptLock());
  if (!s.TxQueue.empty()) s.Net.Sending = true;
}

void QueueTune(Station& s, int seconds) {
  if (seconds == 0) return;
  char tune[3] = {kNetMark, 'c', static_cast<char>(seconds)};
  if (QueueNetworkCharacters(s, std::string_view(tune, 3), 0)) {
    InterruptsOff off(InterruptLock());
    s.Net.Sending = true;
  }
}

// Applies one request; a tune outside transmit mode has nothing to key it.
void Apply(Station& s, const platform::Datagram& d, bool transmit_mode) {
  std::string_view request = d.text();
  int seconds = 0;
  if (IsTune(request, seconds)) {
    if (transmit_mode) QueueTune(s, seconds);
  } else if (!request.empty() && request[0] == kEsc) {
    ApplyEscape(s, d, transmit_mode);
  } else {
    QueueText(s, d, transmit_mode);
  }
}

// The speed table is built here, in the foreground, before any speed step
// can reach the tick.
void FirstRequest(Station& s) {
  if (s.Net.ShownSpeed != 0) return;
  s.Net.ShownSpeed = s.TxSpeed;
  SpeedTable();
}

}  // namespace

bool NetKeyerStep(Station& s, char head) {
  if (head != kNetMark) return false;
  // The size of what is done at the head, the mark included; a part cut off
  // behind the mark (Backspace) goes in the tick it is found.
  std::size_t done = s.TxQueue.size() >= 2 ? 2 : 1;
  char code = done == 2 ? s.TxQueue.At(2) : 0;
  if (code == '+' || code == '-') {
    StepSpeedByWpm(s, code == '+' ? 2 : -2);
  } else if (IsReplyMark(code)) {
    PassToWire(s, WireEcho);  // nothing keyed before it to end
  } else if (code == kPassedMark) {
  } else if (code == 'c' && s.TxQueue.size() >= 3) {
    int seconds = static_cast<unsigned char>(s.TxQueue.At(3));
    if (seconds > kMaxTuneSeconds) seconds = kMaxTuneSeconds;
    if (!TuneStep(s, static_cast<std::int16_t>(std::lround(seconds * kTicksPerSecond)))) return true;
    done = 3;
  } else if (RunSignSequence(s, code) == 0) {
    return true;
  }
  s.TxQueue.Delete(1, done - 1);
  CharacterDone(s);
  return true;
}

std::uint64_t TuneQuietTicks(const Station& s) {
  int seconds = static_cast<unsigned char>(s.TxQueue.At(3));
  if (seconds > kMaxTuneSeconds) seconds = kMaxTuneSeconds;
  std::int64_t ticks = std::lround(seconds * kTicksPerSecond);
  // Down from its first tick; up on the tick that finds ElementTicks at Ticks.
  if (s.ElementTicks == 0) return 0;
  return ticks > s.ElementTicks ? static_cast<std::uint64_t>(ticks - s.ElementTicks) : 0;
}

void PassEchoesAhead(Station& s, int ticks_ago) {
  // Past the head's own bytes: a sign's code follows its mark.
  std::size_t i = s.TxQueue.At(1) == kNetMark ? 3 : 2;
  for (; i <= s.TxQueue.size(); ++i) {
    char c = s.TxQueue.At(i);
    if (c == kNetMark) {
      if (i == s.TxQueue.size()) return;
      char code = s.TxQueue.At(i + 1);
      if (IsReplyMark(code)) {
        s.TxQueue.data[i] = kPassedMark;  // At(i + 1), counted from 1
        PassToWire(s, WireEcho, 0, ticks_ago);
      } else if (code != '+' && code != '-' && code != kPassedMark) {
        return;  // a sign or a tune keys
      }
      ++i;
    } else if (c == '%' || HasSequence(UpperCase(c))) {
      return;  // keyed, a blank's silence, or a macro's text
    }
  }
}

void SettleNetworkReplies(Station& s) {
  SendPassed(s);
  if (s.Net.OwedCount > 0) SendOwed(s, false);
}

double KeyedWpm(const Station& s) {
  return WpmOfTicks(ParisTicks(s.DitTicks, s.DahTicks, s.GapTicks, s.LetterGapTicks));
}

std::int16_t SpeedNumberForWpm(double wpm) {
  const SpeedRow* best = &SpeedTable()[0];
  for (const SpeedRow& row : SpeedTable())
    if (std::fabs(row.wpm - wpm) < std::fabs(best->wpm - wpm)) best = &row;
  return best->speed;
}

NetText ConvertNetText(std::string_view datagram) {
  NetText out;
  std::string_view text = WithoutLineEnd(datagram);
  std::size_t caret = text.find(kEchoMark);
  if (caret != std::string_view::npos) {
    // The daemon keys nothing after the caret.
    text = text.substr(0, caret);
    out.echo = true;
    out.echoed = text;
  }
  for (char raw : text) {
    if (out.count == 255) break;
    char c = UpperCase(raw);
    NetUnit& u = out.units[out.count];
    if (Keyable(c)) {
      u = {{c, 0}, 1, c};
    } else if (IsSign(c)) {
      u = {{kNetMark, c}, 2, c};
    } else if (c == '+' || c == '-') {
      u = {{kNetMark, c}, 2, 0};
    } else {
      continue;  // '%' (a logger expands its own macros) and characters without a sequence
    }
    ++out.count;
  }
  return out;
}

void ServeNetworkAtMainScreen(Station& s) {
  // Behind the host's too-small notice nothing opens unseen: requests wait.
  if (s.QuitRequested || !platform::ScreenShown()) return;
  platform::Datagram d;
  // At most a mailbox's worth at a time: a flood must leave the keys their turn.
  for (std::size_t n = 0; n < platform::kMailboxSlots && !s.QuitRequested && platform::PeekDatagram(d); ++n) {
    FirstRequest(s);
    if (NeedsTransmitMode(d.text())) {
      // Taken by the transmit-mode loop, as if typed after F10.
      s.Net.OpenedTx = true;
      TransmitMode(s);
      s.Net.OpenedTx = false;
      continue;
    }
    platform::TakeDatagram(d);
    Apply(s, d, false);
    if (s.Net.OwedCount > 0) SendOwed(s, false);  // nothing is queued here
  }
  if (SpeedToShow(s)) ShowSpeed(s, false);
}

bool ServeNetworkInTransmitMode(Station& s) {
  for (;;) {
    {
      InterruptsOff off(InterruptLock());
      if (s.StopKeyTaken) {  // an Esc that stopped sending is the operator's key
        s.StopKeyTaken = false;
        s.Net.OpenedTx = false;
        s.Paddle.OpenedTx = false;
      }
    }
    bool paddle_follow = false;
    if (ServePaddleInTransmitMode(s, paddle_follow)) return true;
    // A view popup holds the current window: the echo would land in it. Behind
    // the host's too-small notice nothing is keyed unseen, and while the
    // paddle keys (or within a letter gap of it) requests wait for it.
    bool can_serve = !s.ViewOpen && platform::ScreenShown() && !PaddleActive(s);
    platform::Datagram d;
    for (std::size_t n = 0; can_serve && n < platform::kMailboxSlots && platform::TakeDatagram(d); ++n) {
      FirstRequest(s);
      Apply(s, d, true);
    }
    if (!s.ViewOpen && SpeedToShow(s)) ShowSpeed(s, true);
    SendPassed(s);
    // Done once the queue is empty and its end has reached the wire.
    bool done;
    {
      InterruptsOff off(InterruptLock());
      done = s.TxQueue.empty() && WireIdle(s);
      if (done) s.Net.Sending = false;
    }
    if (done) {
      SendPassed(s);  // a mark passed since the look above
      if (s.Net.OwedCount > 0) SendOwed(s, false);
      if (s.Net.OpenedTx && !platform::KeyPressed()) return true;  // a key waiting hands it over
    }
    if (platform::KeyPressed()) return false;
    // While the logger's text is sent the queue is followed tick by tick: its
    // end sends the replies, and its speed marks show on the status line.
    // A request held back for a view is looked at again on every tick.
    bool follow = (!done && (s.Net.Sending || s.Net.OpenedTx || s.Net.OwedCount > 0)) || paddle_follow;
    bool held_back = !can_serve && platform::PeekDatagram(d);
    platform::WaitForKeyOrDatagram(ServePaddleWaitTicks(s), can_serve, follow || held_back);
  }
}
