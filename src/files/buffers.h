// Buffer files and the buffer bar.
#pragma once

#include <string_view>

#include "core/station.h"

void LoadBufferFile(Station& s, std::string_view name);
void DrawBufferBar(Station& s, bool show);
