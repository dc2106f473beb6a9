// The transmit queue's per-tick driver and macro expansion.
#pragma once

#include "core/pstring.h"
#include "core/station.h"

void KeyerStep(Station& s);
PString<2> Greeting();
