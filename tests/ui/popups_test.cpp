// The popup stack: nesting with active and inactive frames, exact restoration.
#include <gtest/gtest.h>

#include <vector>

#include "platform/console.h"
#include "platform/sim_machine.h"
#include "platform/video.h"
#include "ui/popups.h"

using namespace platform;

namespace {

// Pins down the popup stack on a simulated machine: what each opening and closing does to the
// screen, window, cursor and colours, plus the box, cursor shape and key helpers. Before each test
// the console is started, then the popups, and the rows are filled with differing letters, so a
// cell left behind or a scrolled line shows. Tests then compare single cells or a copy of the
// whole video memory.
struct PopupsTest : ::testing::Test {
  SimMachine sim;
  void SetUp() override {
    ConsoleStart();
    InitPopups();
    for (int y = 1; y <= 25; ++y) {
      GotoXY(1, y);
      WriteText(std::string(80, static_cast<char>('A' + y % 26)));
    }
  }
  std::vector<std::uint8_t> Screen() const {
    return std::vector<std::uint8_t>(ActiveVideoMemory(), ActiveVideoMemory() + kScreenBytes);
  }
};

TEST_F(PopupsTest, ClosingTheLastPopupRestoresCellsWindowCursorAndAttribute) {
  SetWindow(3, 4, 60, 20);
  GotoXY(7, 5);
  SetTextAttr(0x1B);
  auto before = Screen();
  // Column 62 lies beyond the window's right edge at 60, so the corners are screen coordinates.
  // The frame takes one cell on each side, which leaves row 13, columns 22 to 61.
  OpenPopup(21, 12, 62, 14, " EXIT ", 12, 14);
  int x1, y1, x2, y2;
  GetWindow(x1, y1, x2, y2);
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{22, 13, 61, 13}));
  ClearWindow();
  WriteText("  Do you really want to quit ?");
  ClosePopup();
  EXPECT_EQ(Screen(), before);
  GetWindow(x1, y1, x2, y2);
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{3, 4, 60, 20}));
  EXPECT_EQ(WhereX(), 7);
  EXPECT_EQ(WhereY(), 5);
  EXPECT_EQ(TextAttr(), 0x1B);
}

TEST_F(PopupsTest, OnlyTheTopPopupWearsTheDoubleFrame) {
  OpenPopup(10, 2, 40, 10, " LOW ", 11, 12);
  EXPECT_EQ(sim.Char(10, 2), 0xC9);
  // The popup is 31 wide and the title 5, so it starts at X = (31 - 5) div 2 + 1 = 14, screen
  // column 23.
  EXPECT_EQ(sim.Attr(23, 2), 11);  // title in its title colour
  OpenPopup(20, 5, 50, 15, " HIGH ", 9, 10);
  EXPECT_EQ(sim.Char(10, 2), 0xDA);  // the one below: single frame
  // Column 10 is left of the upper popup, so this corner stays visible.
  EXPECT_EQ(sim.Char(10, 10), 0xC0);
  EXPECT_EQ(sim.Attr(23, 2), 12);  // and its title in the frame colour
  EXPECT_EQ(sim.Char(20, 5), 0xC9);
  ClosePopup();
  EXPECT_EQ(sim.Char(10, 2), 0xC9);
  EXPECT_EQ(sim.Attr(23, 2), 11);
  int x1, y1, x2, y2;
  GetWindow(x1, y1, x2, y2);
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{11, 3, 39, 9}));
  EXPECT_EQ(PopupDepth(), 1);
}

TEST_F(PopupsTest, ClosingWithNoPopupChangesNothing) {
  auto before = Screen();
  ClosePopup();
  EXPECT_EQ(Screen(), before);
}

TEST_F(PopupsTest, TitlesAreCutTo63Characters) {
  OpenPopup(1, 1, 80, 3, std::string(70, 'T'), 11, 12);
  // 63 characters centred in 78: from X = (80 - 63) div 2 + 1 = 9.
  EXPECT_EQ(sim.Text(1, 9, 71), std::string(63, 'T'));
  EXPECT_EQ(sim.Char(72, 1), 0xCD);
}

TEST_F(PopupsTest, BoxesAreDrawnThroughTheConsoleAndKeepTheirColour) {
  SetWindow(1, 1, 80, 25);
  std::uint8_t top_left = sim.Char(1, 1);
  SetTextAttr(0x10);
  // Colour 15 replaces only the foreground; background 1 from 0x10 stays, giving 0x1F.
  DrawBox(1, 23, 79, 25, 15);
  EXPECT_EQ(sim.Text(23, 1, 3), "\xDA\xC4\xC4");
  EXPECT_EQ(sim.Char(79, 23), 0xBF);
  EXPECT_EQ(sim.Char(1, 24), 0xB3);
  EXPECT_EQ(sim.Char(79, 24), 0xB3);
  EXPECT_EQ(sim.Char(1, 25), 0xC0);
  EXPECT_EQ(sim.Char(79, 25), 0xD9);
  EXPECT_EQ(sim.Attr(40, 25), 0x1F);
  EXPECT_EQ(TextAttr(), 0x1F);
  EXPECT_EQ(sim.Char(1, 1), top_left);  // writing the corner at 79, 25 scrolled nothing
}

TEST_F(PopupsTest, CursorShapes) {
  SetCursorShape(0, 13);
  CursorHide();
  EXPECT_FALSE(CursorVisible());
  CursorShow();
  EXPECT_EQ(CursorStart(), 6);
  EXPECT_EQ(CursorEnd(), 7);
  EXPECT_TRUE(CursorVisible());
}

TEST_F(PopupsTest, FlushKeysDropsEveryWaitingKey) {
  sim.Keys("abc");
  sim.Extended(kKeyF1);
  // Due only at tick 100: the flush must neither wait for it nor drop it.
  sim.Key('z', 100);
  FlushKeys();
  EXPECT_EQ(sim.Ticks(), 0u);
  EXPECT_EQ(ReadKey(), 'z');
}

}  // namespace
