// Correspondent entry and the one-line field editor.
#pragma once

#include <cstdint>

#include "core/pstring.h"
#include "core/station.h"

enum FieldResult : std::uint8_t { FieldEnter = 0, FieldUp = 1, FieldDown = 2, FieldEscape = 3 };

void CorrespondentDialog(Station& s);
void EditField(std::uint8_t x, std::uint8_t y, int max_len, PString<12>& text, std::uint8_t& result);
