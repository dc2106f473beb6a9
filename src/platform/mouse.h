// The station's calls to the mouse driver (int 0x33).
#pragma once

#include <cstdint>

bool MouseReset();
void MouseShow();
void MouseHide();
// The middle button alone reads as 3 (left and right together).
void MouseState(std::int16_t& x, std::int16_t& y, std::int16_t& buttons);
bool MouseButtonDown(int n);
void MouseXRange(std::int16_t min, std::int16_t max);
void MouseYRange(std::int16_t min, std::int16_t max);
