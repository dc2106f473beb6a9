// The int 0x33 mouse driver, fed by the terminal's mouse reports. Like a real
// driver it keeps the position inside the ranges the program set; a left press
// outside them is not one.
#include "platform/mouse_driver.h"

#include <algorithm>

#include "platform/machine_state.h"

namespace platform {

namespace {

void Clamp(MouseDriverState& d) {
  d.x = std::clamp(d.x, d.x_min, std::max(d.x_min, d.x_max));
  d.y = std::clamp(d.y, d.y_min, std::max(d.y_min, d.y_max));
}

}  // namespace

void MouseInterrupt(MouseRegs& r) {
  InterruptsOff off(InterruptLock());
  Machine& m = TheMachine();
  MouseDriverState& d = m.mouse;
  if (!d.installed) return;
  switch (r.ax) {
    case 0:  // reset: pointer hidden, centred, whole screen
      d.shown = false;
      d.x_min = 0, d.x_max = 639, d.y_min = 0, d.y_max = 199;
      d.x = 320, d.y = 96;
      r.ax = 0xFFFF;
      r.bx = 2;
      break;
    case 1:
      d.shown = true;
      break;
    case 2:
      d.shown = false;
      break;
    case 3:  // a read, asked on every tick while sending: no new frame
      r.bx = d.buttons;
      r.cx = static_cast<std::uint16_t>(d.x);
      r.dx = static_cast<std::uint16_t>(d.y);
      return;
    case 7:
      d.x_min = static_cast<std::int16_t>(r.cx);
      d.x_max = static_cast<std::int16_t>(r.dx);
      if (d.x_min > d.x_max) std::swap(d.x_min, d.x_max);
      Clamp(d);
      break;
    case 8:
      d.y_min = static_cast<std::int16_t>(r.cx);
      d.y_max = static_cast<std::int16_t>(r.dx);
      if (d.y_min > d.y_max) std::swap(d.y_min, d.y_max);
      Clamp(d);
      break;
    default:
      return;
  }
  VideoTouched(m);  // the pointer may have moved or changed visibility
}

void InstallMouseDriver(bool installed) {
  InterruptsOff off(InterruptLock());
  TheMachine().mouse = MouseDriverState{};
  TheMachine().mouse.installed = installed;
}

// A real pointer cannot leave the ranges, so every press it makes is on the
// program's part of the screen. A terminal's pointer can. A left press on a
// cell outside the ranges is meant for something else there, and stays no
// press until it is let go. The right button stops sending wherever it is
// held, so it reads as down, but off the ranges it also carries
// kMouseHeldOffRanges: the clamped position is not where the pointer is, and
// no view may open there. A button pressed inside stays down when the pointer
// is dragged out.
namespace {

void Feed(MouseDriverState& d, bool outside, std::uint16_t buttons) {
  constexpr std::uint16_t kLeft = 1, kRight = 2;
  buttons &= 0x07;
  if (outside) d.not_ours |= buttons & ~d.held;
  d.not_ours &= buttons;
  d.held = buttons;
  d.buttons = buttons & ~(d.not_ours & kLeft);
  if ((d.buttons & kRight) && (outside || (d.not_ours & kRight))) d.buttons |= kMouseHeldOffRanges;
}

}  // namespace

void FeedMouse(int column, int row, std::uint16_t buttons) {
  InterruptsOff off(InterruptLock());
  Machine& m = TheMachine();
  MouseDriverState& d = m.mouse;
  int x = column * 8, y = row * 8;
  Feed(d, x + 7 < d.x_min || x > d.x_max || y + 7 < d.y_min || y > d.y_max, buttons);
  d.x = x;
  d.y = y;
  Clamp(d);
  if (d.shown) VideoTouched(m);
  TickInputChanged();  // the tick looks at the buttons (a bar click, a stop)
}

void FeedMouseUnseen(std::uint16_t buttons) {
  InterruptsOff off(InterruptLock());
  Feed(TheMachine().mouse, true, buttons);
  TickInputChanged();
}

bool MousePointerShown(int& column, int& row) {
  InterruptsOff off(InterruptLock());
  const MouseDriverState& d = TheMachine().mouse;
  if (!d.installed || !d.shown) return false;
  column = d.x / 8;
  row = d.y / 8;
  return true;
}

}  // namespace platform
