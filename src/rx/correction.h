// Pattern correction: the triplet walk, the code word and the CORRECTED window.
#pragma once

#include <cstdint>

#include "core/station.h"

std::uint32_t CorrectPattern(Station& s);
std::uint32_t SetBit(std::uint32_t value, std::uint8_t n);
std::uint32_t ClearBit(std::uint32_t value, std::uint8_t n);
