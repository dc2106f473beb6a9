// The resident mouse driver behind software interrupt 0x33: functions 0 reset,
// 1 show, 2 hide, 3 state, 7 and 8 ranges. Positions are in text-mode units of
// 8 per cell, clamped to the ranges as a real driver clamps them.
#pragma once

#include <cstdint>

namespace platform {

// A bit of the button state beside the right button while it is held off the
// ranges (or since it was pressed there): a program that tests the right
// button's bit sees it down; one that compares the whole state sees neither
// button alone.
constexpr std::uint16_t kMouseHeldOffRanges = 0x8000;

struct MouseRegs {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};

// Raises int 0x33 with the registers; results come back in them. Without an
// installed driver the registers are left as they are (AX stays the function).
void MouseInterrupt(MouseRegs& regs);

// Host side (terminal reports, or a test): whether a driver is installed, and
// the pointer in cells (0-based) with the button bits 1 left, 2 right, 4 middle.
// A left button pressed on a cell outside the ranges reads as up until it is
// let go; a right button held there reads as down, with kMouseHeldOffRanges.
void InstallMouseDriver(bool installed);
void FeedMouse(int column, int row, std::uint16_t buttons);
// Buttons pressed or let go where the station's screen is not shown (behind a
// notice): as off the ranges, the position kept.
void FeedMouseUnseen(std::uint16_t buttons);
// For the renderer: the pointer cell while it is shown.
bool MousePointerShown(int& column, int& row);

}  // namespace platform
