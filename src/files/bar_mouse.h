// The mouse on the buffer and macro bars (runs inside the tick).
#pragma once

#include <cstdint>

#include "core/station.h"

void BarClick(Station& s, std::int16_t x, std::int16_t y, std::int16_t buttons);
