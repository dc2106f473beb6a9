// The transmit queue's per-tick driver and macro expansion.
#pragma once

#include "core/pstring.h"
#include "core/station.h"

void KeyerStep(Station& s);
PString<2> Greeting();
// The transmit work of one fast tick: one keyer step while text is waiting,
// and the right mouse button held meanwhile stops sending.
void TransmitTick(Station& s);
