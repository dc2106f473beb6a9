// The direct writer: clipping to the window, frames with titles, rectangle copies.
#include <gtest/gtest.h>

#include <vector>

#include "platform/console.h"
#include "platform/sim_machine.h"
#include "platform/video.h"
#include "ui/video_writer.h"

using namespace platform;

namespace {

// Checks the writer that puts characters and attributes straight into video memory, by reading the
// simulated screen back. Positions are relative to the current window, so the tests set a window
// first and then look both inside it and just beyond its edges. Tests that need another adapter or
// video mode reset the machine and start the console again, since the retrace wait and the video
// segment depend on them.
struct VideoWriterTest : ::testing::Test {
  SimMachine sim;
  void SetUp() override { ConsoleStart(); }
};

TEST_F(VideoWriterTest, TextIsCutAtTheRightEdgeAndNeverWraps) {
  SetWindow(11, 5, 40, 9);  // 30 wide
  GotoXY(4, 3);
  // Only 30 of the 100 characters fit, in columns 11 to 40. The attribute is passed in, so the
  // console's cursor and colour must stay as they were.
  PutText(1, 1, std::string(100, 'z'), 0x1F);
  EXPECT_EQ(sim.Text(5, 11, 40), std::string(30, 'z'));
  EXPECT_EQ(sim.Char(41, 5), ' ');
  EXPECT_EQ(sim.Text(6, 11, 40), std::string(30, ' '));
  EXPECT_EQ(sim.Attr(40, 5), 0x1F);
  EXPECT_EQ(WhereX(), 4);
  EXPECT_EQ(WhereY(), 3);
  EXPECT_EQ(TextAttr(), 0x07);
}

TEST_F(VideoWriterTest, PositionsOutsideTheWindowWriteNothing) {
  SetWindow(11, 5, 40, 9);
  // The window is 30 by 5: two positions lie before its first column or row, two just past its
  // last.
  const int positions[][2] = {{0, 1}, {1, 0}, {31, 1}, {1, 6}};
  for (const auto& p : positions) {
    PutText(static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]), "x", 0x07);
    PutRun(static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]), 3, 'y', 0x07);
  }
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(sim.Text(y), std::string(80, ' ')) << "row " << y;
}

TEST_F(VideoWriterTest, RunsRepeatOneCell) {
  SetWindow(5, 3, 20, 3);
  // X = 3 in a window from column 5 is screen column 7, so four cells end at column 10.
  PutRun(3, 1, 4, 0xC4, 0x0E);
  EXPECT_EQ(sim.Text(3, 7, 10), "\xC4\xC4\xC4\xC4");
  EXPECT_EQ(sim.Char(11, 3), ' ');
  EXPECT_EQ(sim.Attr(10, 3), 0x0E);
}

TEST_F(VideoWriterTest, FrameCentresItsTitleAndShrinksTheWindow) {
  SetWindow(50, 2, 79, 10);  // 30 wide
  // The title has 14 characters, so X = (30 - 14) div 2 + 1 = 9, screen column 58, with 7 line
  // characters on either side.
  DrawFrame(" BUFFER FILES ", DoubleFrame, 0x0E, 0x0F);
  EXPECT_EQ(sim.Text(2, 50, 79), "\xC9" + std::string(7, '\xCD') + " BUFFER FILES " + std::string(7, '\xCD') + "\xBB");
  EXPECT_EQ(sim.Attr(58, 2), 0x0E);  // X = 9
  EXPECT_EQ(sim.Attr(71, 2), 0x0E);  // X = 22
  EXPECT_EQ(sim.Attr(72, 2), 0x0F);
  EXPECT_EQ(sim.Char(50, 5), 0xBA);
  EXPECT_EQ(sim.Char(79, 5), 0xBA);
  EXPECT_EQ(sim.Text(10, 50, 79), "\xC8" + std::string(28, '\xCD') + "\xBC");
  int x1, y1, x2, y2;
  GetWindow(x1, y1, x2, y2);
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{51, 3, 78, 9}));
}

TEST_F(VideoWriterTest, ATitleLongerThanTheEdgeFillsItBetweenTheCorners) {
  SetWindow(1, 1, 10, 3);
  // Ten columns less two corners leave room for 8 of the 16 letters.
  DrawFrame("ABCDEFGHIJKLMNOP", SingleFrame, 0x0B, 0x07);
  EXPECT_EQ(sim.Text(1, 1, 10), "\xDA" "ABCDEFGH" "\xBF");
}

TEST_F(VideoWriterTest, SaveThenRestoreGivesTheScreenBack) {
  for (int y = 1; y <= 25; ++y) {
    GotoXY(1, y);
    WriteText(std::string(80, static_cast<char>('a' + y % 26)));
  }
  std::vector<std::uint8_t> before(ActiveVideoMemory(), ActiveVideoMemory() + kScreenBytes);
  SetWindow(20, 5, 44, 13);
  // 25 columns by 9 rows at 2 bytes a cell, character and attribute.
  EXPECT_EQ(WindowRectBytes(), 450);
  std::vector<std::uint8_t> image(WindowRectBytes());
  SaveWindowRect(image.data());
  SetTextAttr(0x4F);
  ClearWindow();
  DrawFrame("x", DoubleFrame, 1, 2);
  // DrawFrame has shrunk the window by a cell on each side; without this the rectangle would no
  // longer match the saved image.
  SetWindow(20, 5, 44, 13);
  RestoreWindowRect(image.data());
  EXPECT_EQ(std::vector<std::uint8_t>(ActiveVideoMemory(), ActiveVideoMemory() + kScreenBytes), before);
}

TEST_F(VideoWriterTest, OnACgaEveryCellWaitsForARetrace) {
  ResetMachine(MachineConfig{.cga_adapter = true});
  ConsoleStart();
  ASSERT_TRUE(RetraceWait());
  // The counter runs on, so only the difference from here belongs to PutText.
  std::uint64_t reads = StatusPortReads();
  SetWindow(1, 1, 80, 25);
  PutText(1, 1, "retrace", 0x07);
  EXPECT_EQ(sim.Text(1, 1, 7), "retrace");
  EXPECT_GE(StatusPortReads() - reads, 2u * 7);  // both waits for every cell
}

TEST_F(VideoWriterTest, RetraceWaitOnlyForColourModesWithoutAnEgaAnswer) {
  struct Row {
    std::uint8_t mode;
    bool cga;
    bool wait;
  } rows[] = {{3, true, true}, {0, true, true}, {3, false, false}, {7, true, false}};
  for (const Row& r : rows) {
    ResetMachine(MachineConfig{.video_mode = r.mode, .cga_adapter = r.cga});
    ConsoleStart();
    EXPECT_EQ(RetraceWait(), r.wait) << "mode " << int(r.mode) << " cga " << r.cga;
  }
}

TEST_F(VideoWriterTest, ModeSevenWritesToTheMonochromeSegment) {
  ResetMachine(MachineConfig{.video_mode = 7});
  ConsoleStart();
  PutText(1, 1, "M", 0x07);
  EXPECT_EQ(VideoSegment(), 0xB000);
  EXPECT_EQ(VideoMemory(0xB000)[0], 'M');
  // The colour segment keeps its blank, so the text went to one segment only.
  EXPECT_EQ(VideoMemory(0xB800)[0], ' ');
}

}  // namespace
