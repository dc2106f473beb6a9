// The mouse on the buffer and macro bars (runs inside the tick).
#pragma once

#include <cstdint>

#include "core/station.h"

void BarClick(Station& s, std::int16_t x, std::int16_t y, std::int16_t buttons);
// The tick's mouse work in transmit mode, after the keyer's step: a button held
// on an idle queue clicks the bars, a released right button closes the view.
void BarMouseTick(Station& s);
// Closes the open view popup, whatever window is current; the current
// window, cursor and colour stay as they are.
void CloseView(Station& s);
