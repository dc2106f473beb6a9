// The transmit queue's per-tick driver and macro expansion.
#pragma once

#include <string_view>

#include "core/pstring.h"
#include "core/station.h"

void KeyerStep(Station& s);
// Replaces the queue by a blank and a stored text (a buffer or a macro slot),
// cut to 255. A % left at the end without its code is dropped: a stored text
// has no next key to give it one.
void QueueStoredText(Station& s, std::string_view text);
PString<2> Greeting();
// The transmit work of one fast tick: one keyer step while text is waiting,
// and the right mouse button held meanwhile stops sending, as does a stop by
// the host (HostStop: a suspend since the last tick) or its watchdog.
void TransmitTick(Station& s, bool host_stop);
// Ticks after this one in which the text keyer changes nothing outside.
std::uint64_t KeyerQuietTicks(const Station& s);
