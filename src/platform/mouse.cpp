// The station's calls to the mouse driver through int 0x33.
#include "platform/mouse.h"

#include "platform/mouse_driver.h"

using platform::MouseInterrupt;
using platform::MouseRegs;

namespace {

MouseRegs Call(std::uint16_t function, std::uint16_t cx = 0, std::uint16_t dx = 0) {
  MouseRegs r;
  r.ax = function;
  r.cx = cx;
  r.dx = dx;
  MouseInterrupt(r);
  return r;
}

}  // namespace

bool MouseReset() {
  MouseRegs r = Call(0);
  return r.ax != 0;
}

void MouseShow() { Call(1); }
void MouseHide() { Call(2); }

void MouseState(std::int16_t& x, std::int16_t& y, std::int16_t& buttons) {
  MouseRegs r;
  r.ax = 3;
  MouseInterrupt(r);  // without a driver the zeroed registers come back as they went
  x = static_cast<std::int16_t>(r.cx);
  y = static_cast<std::int16_t>(r.dx);
  buttons = static_cast<std::int16_t>(r.bx == 4 ? 3 : r.bx);
}

bool MouseButtonDown(int n) {
  MouseRegs r;
  r.ax = 3;
  MouseInterrupt(r);
  return (r.bx & (1u << (n - 1))) != 0;
}

void MouseXRange(std::int16_t min, std::int16_t max) {
  Call(7, static_cast<std::uint16_t>(min), static_cast<std::uint16_t>(max));
}
void MouseYRange(std::int16_t min, std::int16_t max) {
  Call(8, static_cast<std::uint16_t>(min), static_cast<std::uint16_t>(max));
}
