// Line sampler: one sample of the receive line per call.
#pragma once

#include <cstdint>

#include "core/station.h"

void SampleLine(Station& s);
bool TestBit(std::uint32_t value, std::uint8_t n);
