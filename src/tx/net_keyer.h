// A contest logger as the station's operator: the requests of the network
// keyer protocol, applied by the foreground where it waits for keys, and the
// marks the tick meets in the queue for them.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/pstring.h"
#include "core/station.h"

// What the tick keys for the logger alone follows this code in the queue: a
// sign (its protocol character), '+' or '-' (a speed step of 2 WPM from that
// point on), or 'c' and a byte of seconds (a tune). It is Ctrl-Z, which ends
// a DOS text file, so no buffer or macro holds it, and no key queues it.
constexpr char kNetMark = 0x1A;

// One tick of the head of the queue when it is kNetMark; false otherwise.
bool NetKeyerStep(Station& s, char head);
// A tune at the head: the ticks after this one that hold the key down.
std::uint64_t TuneQuietTicks(const Station& s);

// The head character's last mark was keyed TicksAgo ticks ago (or a blank's
// silence ends): every reply mark reached behind it with nothing keyed in
// between is passed, and its reply is due as that key-up reaches the wire.
void PassEchoesAhead(Station& s, int ticks_ago);

// Words per minute of the PARIS word at the keyer's present counts.
double KeyedWpm(const Station& s);
// The speed number (20..140) whose keyed PARIS speed is nearest to Wpm.
std::int16_t SpeedNumberForWpm(double wpm);

// A logger's text as the keyer takes it: units for the queue, each one or two
// bytes that go in whole, with what the TRANSMIT popup shows of it (0 for
// nothing: the speed steps); and Echo, the text it asked to hear back once
// sent (a text ended by '^').
struct NetUnit {
  char bytes[2];
  std::uint8_t size;
  char shown;
};
struct NetText {
  std::uint16_t count = 0;
  NetUnit units[255];
  bool echo = false;
  PString<255> echoed;
};
NetText ConvertNetText(std::string_view datagram);

// At the main screen in receive mode: applies every waiting request; text
// opens transmit mode as F10 does, and it returns once the text is sent.
void ServeNetworkAtMainScreen(Station& s);
// In transmit mode, instead of a bare wait for a key: applies the requests
// until a key is waiting. True when transmit mode was opened for the logger
// and everything has been sent, so that it is left.
bool ServeNetworkInTransmitMode(Station& s);
// Transmit mode is left: the replies whose texts were keyed go now, a cut
// text's as an abort's.
void SettleNetworkReplies(Station& s);
