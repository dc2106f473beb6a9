// Element sequences of the sendable characters.
#pragma once

#include "core/station.h"

// Runs one step of C's sequence (C upper case); false when C has none.
bool RunElementSequence(Station& s, char c);

// Signs keyed as one character, in codes no key gives: the network keyer
// queues its prosign characters as these (BT is the '=' of the table).
constexpr char kSignAR = 0x01, kSignSK = 0x02, kSignKN = 0x03, kSignSN = 0x04, kSignAS = 0x05, kSignBK = 0x06;
