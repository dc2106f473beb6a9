// Element sequences of the sendable characters.
#pragma once

#include "core/station.h"

// Runs one step of C's sequence (C upper case); false when C has none.
bool RunElementSequence(Station& s, char c);
