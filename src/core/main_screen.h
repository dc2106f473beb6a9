// The fixed picture of the main screen.
#pragma once

#include <string_view>

#include "core/station.h"
#include "platform/console.h"

// The regions of the main screen that are written through a window of their own.
struct ScreenWindow {
  int x1, y1, x2, y2;  // absolute corners
};

constexpr ScreenWindow InputWindow{4, 2, 76, 3};
constexpr ScreenWindow CorrectedWindow{4, 6, 76, 7};
constexpr ScreenWindow TextWindow{4, 10, 45, 17};
constexpr ScreenWindow StatusWindow{4, 24, 78, 24};
constexpr ScreenWindow BufferNameField{66, 20, 79, 20};
constexpr ScreenWindow MacroNameField{66, 21, 79, 21};

inline void MakeCurrent(const ScreenWindow& w) { platform::SetWindow(w.x1, w.y1, w.x2, w.y2); }

// A file line's name field: cleared, then the name in white from its first column.
void ShowFileName(const ScreenWindow& field, std::string_view name);

void DrawMainBoxes(Station& s);
void DrawStatusAndFiles(Station& s);
