// The mouse driver fed by a terminal's pointer, which can leave the ranges the
// program set: a left press out there is not a press, a right one is held but
// marked off the ranges; the position is still clamped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mouse.h"
#include "platform/mouse_driver.h"
#include "platform/sim_machine.h"

using namespace platform;

namespace {

struct Report {
  int column, row;  // 0-based cells, as the terminal reports them
  std::uint16_t buttons;
};
struct Read {
  std::int16_t x, y, buttons;
  bool operator==(const Read&) const = default;
};

constexpr std::int16_t kRightOff = static_cast<std::int16_t>(2 | kMouseHeldOffRanges);

TEST(MouseDriverTest, APressOutsideTheRangesIsNoPressOfTheLeftButton) {
  struct Row {
    const char* what;
    bool start_up_ranges;  // else the whole screen, as after shutdown
    std::vector<Report> reports;
    Read last;
  } rows[] = {
      {"on MACROS FILE, column 60 row 21", true, {{59, 20, 1}}, {376, 160, 0}},
      {"right, on the status box", true, {{60, 14, 2}}, {376, 138, kRightOff}},
      {"right, on the status line under the macro bar", true, {{9, 23, 2}}, {72, 168, kRightOff}},
      {"right pressed outside, dragged onto a bar", true, {{60, 14, 2}, {2, 19, 2}}, {16, 152, kRightOff}},
      {"right pressed on a bar, dragged out", true, {{2, 19, 2}, {70, 5, 2}}, {376, 138, kRightOff}},
      {"right pressed on a bar, dragged out and back", true, {{2, 19, 2}, {70, 5, 2}, {2, 19, 2}}, {16, 152, 2}},
      {"right on a bar", true, {{2, 21, 2}}, {16, 168, 2}},
      {"on buffer box 1", true, {{2, 19, 1}}, {16, 152, 1}},
      {"on row 18, partly inside", true, {{2, 17, 1}}, {16, 138, 1}},
      {"pressed inside, dragged out", true, {{2, 19, 1}, {70, 5, 1}}, {376, 138, 1}},
      {"pressed outside, dragged in", true, {{70, 19, 1}, {2, 19, 1}}, {16, 152, 0}},
      {"let go outside, pressed again inside", true, {{70, 19, 1}, {70, 19, 0}, {2, 19, 1}}, {16, 152, 1}},
      {"right pressed outside while left is held inside", true, {{2, 19, 1}, {70, 19, 3}}, {376, 152, kRightOff | 1}},
      {"the whole screen", false, {{59, 20, 1}}, {472, 160, 1}},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    sim.SetMousePresent(true);
    MouseReset();
    if (r.start_up_ranges) {
      MouseXRange(0, 376);
      MouseYRange(138, 168);
    } else {
      MouseXRange(0, 632);
      MouseYRange(0, 198);
    }
    for (const Report& rep : r.reports) FeedMouse(rep.column, rep.row, rep.buttons);
    Read got;
    MouseState(got.x, got.y, got.buttons);
    EXPECT_EQ(got, r.last) << r.what << ": read " << got.x << "," << got.y << " buttons " << got.buttons;
    EXPECT_EQ(MouseButtonDown(1), (r.last.buttons & 1) != 0) << r.what;
    EXPECT_EQ(MouseButtonDown(2), (r.last.buttons & 2) != 0) << r.what;
  }
}

}  // namespace
