// Element sequences of the sendable characters.
#pragma once

#include "core/station.h"

// Runs one step of C's sequence (C upper case); false when C has none.
bool RunElementSequence(Station& s, char c);
// Whether C (upper case) has a sequence: it keys something, or a blank's silence.
bool HasSequence(char c);
// One step of a sign the network keyer sends as one character ('*' AR, '<'
// SK, '(' KN, '!' SN, '&' AS, '>' BK): 0 while it runs, 1 once it is done
// (the caller removes it), -1 when Sign is none of them.
int RunSignSequence(Station& s, char sign);
