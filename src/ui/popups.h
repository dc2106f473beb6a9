// The popup window stack, boxes, cursor shapes and the keyboard flush.
#pragma once

#include <cstdint>
#include <string_view>

void InitPopups();
void OpenPopup(int x1, int y1, int x2, int y2, std::string_view title, std::uint8_t title_attr,
               std::uint8_t frame_attr);
void ClosePopup();
// Number of open popups (for tests and the shutdown).
int PopupDepth();
void DrawBox(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, int colour);
void CursorHide();
void CursorShow();
void FlushKeys();
