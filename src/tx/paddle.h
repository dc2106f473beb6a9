// The paddle: an iambic (or ultimatic, bug or straight) keyer on two status
// inputs, run by the tick at the TX speed, and what it keys read back as text.
#pragma once

#include "core/station.h"

// The paddle's wiring from the machine, at start-up; without one it stays off.
void PaddleStart(Station& s);
// One tick: reads the contacts once and keys the running element. MayKey is
// false where a press must key nothing (a popup, the screen hidden); Stop ends
// the keying at once (a stop of sending). True while the paddle keys or is
// within a letter gap of its last mark: text waits meanwhile.
bool PaddleTick(Station& s, bool may_key, bool stop);
// Key up at once, what the lead holds of it dropped; nothing is keyed again
// until both contacts have been open.
void PaddleOff(Station& s);
// Keying, or within a letter gap of its last mark.
bool PaddleActive(const Station& s);
// Ticks after this one in which the paddle's keyer changes nothing outside
// unless a contact changes.
std::uint64_t PaddleQuietTicks(const Station& s);
// The next character read back from what the paddle keyed, for the echo.
bool TakePaddleText(Station& s, char& c);
// At the main screen: a press there opens transmit mode as F10 does.
void ServePaddleAtMainScreen(Station& s);
// In transmit mode, where it waits for keys: echoes what the paddle keyed.
// Follow is set while the paddle needs looking at every tick (it keys, or the
// hang counts); true when transmit mode was opened for the paddle and has
// been quiet for the hang (nothing keyed by the paddle, the keyboard or the
// network), so that it is left.
bool ServePaddleInTransmitMode(Station& s, bool& follow);
// Ticks the foreground may wait before the hang is over (0: no hang counts).
std::uint32_t ServePaddleWaitTicks(const Station& s);
