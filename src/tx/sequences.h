// Element sequences of the sendable characters.
#pragma once

#include "core/station.h"

// Runs one step of C's sequence (C upper case); false when C has none.
bool RunElementSequence(Station& s, char c);
// Ticks after this one in which the step of C's sequence now running (C upper
// case, a character or a network sign) keys nothing new: its mark goes on, or
// its gap; 0 where the next tick may change the line. With Ends, the ticks
// that tell of the character (its letter gap's first, its last) count too:
// a logger's echo may be due then.
std::uint64_t StepQuietTicks(const Station& s, char c, bool sign, bool ends);
// Whether C (upper case) has a sequence: it keys something, or a blank's silence.
bool HasSequence(char c);
// One step of a sign the network keyer sends as one character ('*' AR, '<'
// SK, '(' KN, '!' SN, '&' AS, '>' BK): 0 while it runs, 1 once it is done
// (the caller removes it), -1 when Sign is none of them.
int RunSignSequence(Station& s, char sign);
