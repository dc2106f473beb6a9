// Direct writes to video memory relative to the console window, rectangle
// save/restore and popup frames. Never moves the cursor or changes the attribute.
#pragma once

#include <cstdint>
#include <string_view>

struct FrameSet {
  std::uint8_t ch[8];  // TL, top, TR, left, right, BL, bottom, BR
};
extern const FrameSet SingleFrame;
extern const FrameSet DoubleFrame;

void PutText(std::uint8_t x, std::uint8_t y, std::string_view text, std::uint8_t attr);
void PutRun(std::uint8_t x, std::uint8_t y, std::uint8_t count, std::uint8_t ch, std::uint8_t attr);
std::uint16_t WindowRectBytes();
void SaveWindowRect(std::uint8_t* image);
void RestoreWindowRect(const std::uint8_t* image);
void DrawFrame(std::string_view title, const FrameSet& frame, std::uint8_t title_attr,
               std::uint8_t frame_attr);
