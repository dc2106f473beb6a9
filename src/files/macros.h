// Macro files and the macro bar.
#pragma once

#include <string_view>

#include "core/station.h"
#include "files/buffers.h"

FileLoad LoadMacroFile(Station& s, std::string_view name);
void DrawMacroBar(Station& s, bool show);
