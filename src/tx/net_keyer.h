// A contest logger as the station's operator: the requests of the network
// keyer protocol, applied by the foreground where it waits for keys, and the
// marks the tick meets in the queue for them.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/pstring.h"
#include "core/station.h"

// Codes queued for the tick, which no key gives: a speed step of 2 WPM up or
// down from that point of the text, and a tune (the byte after it holds the
// seconds, 1..10).
constexpr char kSpeedUpMark = 0x0E, kSpeedDownMark = 0x0F, kTuneMark = 0x10;

// One tick of a mark at the head of the queue; false when Head is none.
bool NetKeyerStep(Station& s, char head);

// Words per minute of the PARIS word at the keyer's present counts.
double KeyedWpm(const Station& s);
// The speed number (20..140) whose keyed PARIS speed is nearest to Wpm.
std::int16_t SpeedNumberForWpm(double wpm);

// A logger's text as the keyer takes it: each character for the queue with
// what the TRANSMIT popup shows of it (0 for nothing: the speed marks), and
// Echo, the text it asked to hear back once sent (a text ended by '^').
struct NetText {
  std::uint16_t count = 0;
  char queued[255];
  char shown[255];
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
