// The keyer's news on its way to the wire: what the station keys reaches the
// air a PTT lead later, and the copy log and a logger's echo follow the air.
#pragma once

#include "core/station.h"

// Tells of something keyed TicksAgo ticks before this one: at once where the
// TX port delays nothing, else once the wire has caught up with it.
void PassToWire(Station& s, WireEventKind kind, char c = 0, int ticks_ago = 0);
// Once a tick, in every mode: what has reached the wire by now.
void ReleaseOnWire(Station& s);
// Sending stopped: what the delay line held never reaches the wire, so the
// characters and echoes in it are dropped; the ends and starts of texts are
// told now, in order.
void CutOffWire(Station& s);
// Everything told now (transmit mode left while the wire still runs behind).
void FlushToWire(Station& s);
// Nothing keyed is still on its way to the wire.
bool WireIdle(const Station& s);
// Ticks after this one before the next news is due on the wire.
std::uint64_t WireQuietTicks(const Station& s);
