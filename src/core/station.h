// The one record of the station's settings and run-time state, shared by the
// foreground and the timer tick, with the constant tables beside it.
#pragma once

#include <array>
#include <cstdint>

#include "core/pstring.h"
#include "platform/net_mailbox.h"
#include "platform/vectors.h"

enum Mode : std::uint8_t { ModeIdle = 0, ModeReceive = 1, ModeTransmit = 2 };

constexpr std::uint16_t kFastTickDivisor = 0x1111;  // 1193181 / 4369 = 273.10 Hz
constexpr std::uint16_t kRestoreDivisor = 0xFFFF;
constexpr std::uint16_t kChainEvery = 15;           // 4369 * 15 = 65535
constexpr int kTxEchoSize = 3000;
constexpr char kConfigFileName[] = "ZELTRIX.CFG";
constexpr char kFarewellLine[] = "73 de Vok - QZ9QZ!";

constexpr std::uint16_t kSidetoneHz = 500;
constexpr int kNetReplies = 8;

// A logger driving the station over the network keyer port (tx/net_keyer.cpp).
struct NetKeyerState {
  bool OpenedTx = false;  // transmit mode was opened for its text and leaves once all is sent
  bool Sending = false;   // its text is in the queue: the foreground follows the queue tick by tick
  bool WordMode = false;  // its aborts are ignored
  bool ReplyArmed = false;
  PString<255> ArmedReply;  // ESC h: the text of the reply to the next text
  // Replies owed, oldest first; a marked one is due when the tick passes its
  // mark behind the text, the others (and all of them) once the queue is empty.
  std::uint8_t OwedCount = 0;
  platform::NetPeer OwedTo[kNetReplies];
  PString<255> Owed[kNetReplies];
  bool OwedMarked[kNetReplies] = {};
  std::uint8_t MarksPassed = 0;  // by the tick, not yet answered
  std::int16_t ShownSpeed = 0;  // TxSpeed as the status line shows it; 0 before the first request
  std::int16_t AskedWpm = 0;    // the speed asked (ESC 2, + and -), while TxSpeed is the one it chose
};

// What the keyer has keyed, on its way to the wire behind the TX port's
// delay (a PTT lead): the copy log hears of it, and a logger is answered, as
// it reaches the wire (tx/wire_delay.cpp).
enum WireEventKind : std::uint8_t { WireBegins, WireKeyed, WireEnded, WireCut, WireEcho };
struct WireEvent {
  std::uint64_t DueTick;
  std::uint8_t Kind;
  char Char;
};
struct WireDelayState {
  static constexpr int kSize = 256;  // more than the events of the longest lead
  WireEvent Events[kSize] = {};
  std::uint16_t Head = 0, Count = 0;
};

// A paddle on two status inputs of a COM port and the station's keyer for it
// (tx/paddle.cpp). Counts are in fast ticks.
enum PaddleModeCode : std::uint8_t { PaddleIambicA, PaddleIambicB, PaddleUltimatic, PaddleBug, PaddleStraight };
enum PaddleElementKind : std::uint8_t { PaddleNone, PaddleDot, PaddleDash, PaddleHand };
struct PaddleState {
  // The wiring, taken at start-up: the modem status register, 0 for none.
  std::uint16_t Port = 0;
  std::uint8_t DotBit = 0, DashBit = 0;
  std::uint8_t Mode = PaddleIambicB;
  bool Autospace = false;
  std::int32_t HangTicks = 0;
  // The contacts as read (closed = true), on this tick and the one before.
  bool Dot = false, Dash = false, DotWas = false, DashWas = false;
  // A contact seen closed before it was ever seen open keys nothing until it opens.
  bool DotSeenOpen = false, DashSeenOpen = false;
  std::int32_t DotClosedTicks = 0, DashClosedTicks = 0;
  std::uint32_t DotClosedAt = 0, DashClosedAt = 0;  // the tick each last closed, counted by Clock
  std::uint32_t Clock = 0;
  // After a stop, a contact held too long, or one held while nothing could be
  // keyed: nothing is keyed until both contacts are open.
  bool LockedOut = false;
  // The element running: its mark, then the element gap; decided at its end.
  std::uint8_t Element = PaddleNone;
  std::int16_t ElementTick = 0;  // ticks into the element, 0 on its first
  std::int16_t MarkTicks = 0, GapTicks = 0;
  bool DotMemory = false, DashMemory = false;
  std::uint8_t Pending = PaddleNone;  // pressed while autospace holds the next element back
  std::int32_t SinceMark = 0;         // ticks since the last mark ended (saturating)
  bool HadMark = false;
  bool KeyedLastTick = false;
  bool CutMark = false;  // the paddle cut a mark of text off: an element gap comes first
  // Ticks since anything was keyed (the paddle or text), for the hang.
  std::int32_t QuietTicks = 0;
  // The sidetone follows the hand from the paddle's first mark until this
  // many ticks after its last (the hang, two seconds at least).
  std::int32_t SidetoneLiveTicks = 0;
  bool SidetoneLive = false;
  // What the paddle has keyed, read back: the units of the character, and
  // whether a character and a word are still open.
  std::uint32_t Code = 0;
  std::uint8_t CodeUnits = 0;
  bool CodeOverflow = false;
  bool LetterOpen = false, WordOpen = false;
  // Read back and not yet echoed by the foreground (a ring).
  static constexpr int kTextSize = 64;
  char Text[kTextSize] = {};
  std::uint8_t TextHead = 0, TextCount = 0;
  // The foreground's side: a press at the main screen asks for transmit mode,
  // which then leaves by itself after the hang, until a key is typed.
  bool OpenAsked = false;
  bool OpenedTx = false;
};

struct Station {
  // Ports and receive line. Tables are indexed 1..4 (element 0 unused).
  std::uint16_t RxPortTable[5] = {};
  std::uint16_t TxPortTable[5] = {};
  std::uint16_t RxPort = 0;
  std::uint16_t TxPort = 0;
  std::uint8_t RxLine = 0;
  PString<3> RxLineName;

  // Timer, modes and the end.
  std::uint8_t Mode = ModeIdle;
  platform::Vector OldTimerVector;
  std::uint16_t ChainEvery = 0;
  std::uint16_t ChainCount = 0;
  bool QuitRequested = false;
  bool SettingsChanged = false;
  // DOS error number of a failed save at exit; reported after Shutdown has run.
  int SaveError = 0;

  // Receiver. Pattern arrays are indexed 1..32 (element 0 unused).
  std::int32_t SampleTicks = 0;
  std::int16_t SamplePeriod = 0;
  std::uint8_t WordSep = 0;
  std::uint8_t UnitPattern[33] = {};
  std::uint8_t PatternLen = 0;
  std::uint8_t MarkUnits = 0;
  std::uint8_t SpaceUnits = 0;
  std::uint8_t SilenceCount = 0;
  bool LetterGapSeen = false;
  bool WordGapSeen = false;
  std::uint8_t CorrectedPattern[33] = {};
  PString<3> DecodedChar;
  std::int16_t InputCursorX = 0, InputCursorY = 0;
  std::int16_t CorrectedCursorX = 0, CorrectedCursorY = 0;
  std::int16_t TextCursorX = 0, TextCursorY = 0;

  // Synchro. Indexed 1..32.
  bool AutoSynchro = false;
  std::uint8_t SynchroIndex = 0;
  std::uint8_t SynchroSamples[33] = {};

  // Transmitter. TxEcho is indexed 1..3000.
  std::int16_t TxSpeed = 0;
  std::uint8_t DitTicks = 0, DahTicks = 0, GapTicks = 0, LetterGapTicks = 0;
  std::int16_t ElementTicks = 0;
  std::int16_t ElementIndex = 0;
  PString<255> TxQueue;
  char TxEcho[kTxEchoSize + 1] = {};
  std::int32_t TxEchoCount = 0;
  std::uint8_t LastKey = 0;
  std::uint8_t LastScan = 0;
  std::uint16_t SidetoneHz = kSidetoneHz;  // 0 keys without a tone
  NetKeyerState Net;
  // An Esc the host spent on stopping at once (the tick stopped sending): the
  // operator has taken transmit mode over, as a key read would.
  bool StopKeyTaken = false;
  WireDelayState Wire;
  PaddleState Paddle;

  // Mouse.
  bool MousePresent = false;
  std::int16_t MouseX = 0, MouseY = 0;
  std::int16_t MouseButtons = 0;
  bool ViewOpen = false;
  std::uint8_t ViewTop = 0;  // top row of the open view popup: 9 a buffer's, 19 a macro's

  // Buffers, macros and their files. All indexed from 1.
  PString<255> Buffers[9];
  std::uint8_t BufferCount = 0;
  PString<12> BufferFiles[21];
  std::uint8_t BufferFileCount = 0;
  std::uint8_t BufferFileChoice = 0;
  PString<12> BufferFileName;
  PString<45> MacroSlots[16];
  std::uint8_t MacroCount = 0;
  PString<12> MacroFiles[21];
  std::uint8_t MacroFileCount = 0;
  std::uint8_t MacroFileChoice = 0;
  PString<12> MacroFileName;
  PString<12> Correspondent[4];
};

// Stores Mode whole against the tick. AdjustSynchro stores ModeReceive when
// it ends; a dialog's ModeIdle stored while it runs would be undone.
void SetMode(Station& s, std::uint8_t mode);

// Constant tables.
extern const char* const RxLineNames[8];  // indexed 4..7
constexpr char BufferDigits[] = "12345678";          // cell k is BufferDigits[k - 1]
constexpr char MacroDigits[] = "0123456789ABCDEF";   // cell k is MacroDigits[k - 1]
extern const PString<30> BannerLines[5];              // indexed 1..4
