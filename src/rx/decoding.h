// Morse decoding of a code word into at most three characters.
#pragma once

#include <cstdint>

#include "core/pstring.h"

void DecodeCode(std::uint32_t code, PString<3>& text);
