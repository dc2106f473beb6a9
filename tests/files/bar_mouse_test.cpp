// Clicks on the buffer and macro bars, and the view popup the tick opens and
// closes with the right button.
#include "files/bar_mouse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/startup.h"
#include "core/station.h"
#include "platform/console.h"
#include "platform/hardware.h"
#include "platform/mouse.h"
#include "platform/mouse_driver.h"
#include "platform/sim_machine.h"
#include "platform/video.h"
#include "tx/keyer.h"
#include "ui/popups.h"

using namespace platform;

namespace {

std::vector<std::uint8_t> Screen() {
  return std::vector<std::uint8_t>(ActiveVideoMemory(), ActiveVideoMemory() + kScreenBytes);
}

// A station in transmit mode with known bar contents, set up without StartUp and without a timer
// handler, so these tests call BarClick directly. Buffer 2 and macro slot 3 stay empty for the
// blank-cell rows.
struct BarMouseTest : ::testing::Test {
  SimMachine sim;
  Station s;
  void SetUp() override {
    ConsoleStart();
    InitPopups();
    sim.SetMousePresent(true);
    // The simulated driver has to be present before the reset, whose answer becomes MousePresent.
    s.MousePresent = MouseReset();
    s.Mode = ModeTransmit;
    s.Buffers[1] = "CQ CQ DE QZ9QZ";
    s.Buffers[3] = "TU 73";  // beyond BufferCount
    s.BufferCount = 2;
    s.MacroSlots[1] = "DL1ABC";
    s.MacroSlots[2] = "599";
    s.MacroSlots[4] = "5NN";
    s.MacroSlots[15] = "LAST";
    SetTextAttr(0x0F);
    OpenTransmitPopup();
  }
  // Transmit mode's own popup: its inside is the current window while the tick clicks.
  void OpenTransmitPopup() {
    // The frame takes columns 15 to 65 and rows 3 to 7, so the inside is columns 16 to 64 of rows
    // 4 to 6. The tests read the echo there, 49 characters to a row.
    OpenPopup(15, 3, 65, 7, " *** TRANSMIT *** ", 11, 15);
    ClearWindow();
  }
  void CloseAll() {
    // An open view is the top popup and has its own flag, so it goes through CloseView first. The
    // plain loop would take the popup away but leave ViewOpen set.
    if (s.ViewOpen) CloseView(s);
    while (PopupDepth() > 0) ClosePopup();
  }
  // TxEcho is used from index 1, and TxEchoCount says how many entries are valid.
  std::string Echo() const { return std::string(s.TxEcho + 1, s.TxEcho + 1 + s.TxEchoCount); }
};

// Coordinates are pixels, eight to a screen cell. A buffer box is 48 wide over y 144 to 160, so x
// 47 is still buffer 1 and x 376 is buffer 8 (376 / 48 = 7, plus 1). A macro cell is 24 wide at y
// 168: x 71 is cell 3, x 72 is cell 4, and x 360 starts the sixteenth cell, the greeting.
TEST_F(BarMouseTest, ALeftClickSendsTheCellAndEchoesIt) {
  struct Row {
    const char* what;
    std::int16_t x, y;
    int hours, minutes;
    const char* queue;
  } rows[] = {
      {"buffer 1, top row", 0, 144, 12, 0, " CQ CQ DE QZ9QZ"},
      {"buffer 1, bottom row, last pixel", 47, 160, 12, 0, " CQ CQ DE QZ9QZ"},
      {"an empty buffer within the count sends a blank", 48, 152, 12, 0, " "},
      {"buffer 3 beyond the count sends nothing", 96, 150, 12, 0, ""},
      {"buffer 8 beyond the count sends nothing", 376, 150, 12, 0, ""},
      {"macro cell 1, his call", 0, 168, 12, 0, " DL1ABC"},
      {"macro cell 2, his report", 24, 168, 12, 0, " 599"},
      {"an empty macro cell sends a blank", 71, 168, 12, 0, " "},
      {"macro cell 4, the first macro line", 72, 168, 12, 0, " 5NN"},
      {"macro cell 15", 359, 168, 12, 0, " LAST"},
      {"the greeting cell in the morning", 360, 168, 9, 30, " GM"},
      {"the greeting cell at midnight", 376, 168, 0, 0, " GE"},
      {"the greeting cell in the afternoon", 370, 168, 18, 59, " GA"},
  };
  for (const Row& r : rows) {
    CloseAll();
    OpenTransmitPopup();
    s.TxQueue.clear();
    // A stale count that the click must replace. Even a buffer beyond BufferCount, which sends
    // nothing, has to bring it to 0.
    s.TxEchoCount = 77;
    sim.SetTime(r.hours, r.minutes);
    BarClick(s, r.x, r.y, 1);
    EXPECT_EQ(s.TxQueue.str(), r.queue) << r.what;
    EXPECT_EQ(Echo(), r.queue) << r.what;
    std::string shown = std::string(r.queue) + std::string(49 - std::strlen(r.queue), ' ');
    EXPECT_EQ(sim.Text(4, 16, 64), shown) << r.what;
    EXPECT_EQ(PopupDepth(), 1) << r.what;
  }
}

TEST_F(BarMouseTest, ClicksThatDoNothing) {
  struct Row {
    const char* what;
    std::int16_t x, y, buttons;
    const char* queue_before;
  } rows[] = {
      {"above the buffer bar", 0, 143, 1, ""},
      {"between the bars", 0, 161, 1, ""},
      {"between the bars, last row", 0, 167, 1, ""},
      {"below the macro bar", 0, 169, 1, ""},
      {"left while the queue is busy", 0, 144, 1, "E"},
      {"both buttons", 0, 144, 3, ""},
      {"both buttons on the macro bar", 0, 168, 3, ""},
      {"no button", 0, 144, 0, ""},
      {"right on an empty buffer", 48, 144, 2, ""},
      {"right on an empty macro slot", 48, 168, 2, ""},
      {"right off the bars", 0, 100, 2, ""},
  };
  for (const Row& r : rows) {
    CloseAll();
    OpenTransmitPopup();
    s.TxQueue = r.queue_before;
    // Here the stale count must survive, unlike after a left click beyond BufferCount: these
    // clicks return before they touch the echo.
    s.TxEchoCount = 77;
    auto before = Screen();
    BarClick(s, r.x, r.y, r.buttons);
    EXPECT_EQ(s.TxQueue.str(), r.queue_before) << r.what;
    EXPECT_EQ(s.TxEchoCount, 77) << r.what;
    EXPECT_FALSE(s.ViewOpen) << r.what;
    EXPECT_EQ(PopupDepth(), 1) << r.what;
    EXPECT_EQ(Screen(), before) << r.what;
  }
}

// The queue holds 255 characters, so the blank put in front pushes out the last one and 254 of the
// text remain.
TEST_F(BarMouseTest, AFullBufferLosesItsLastCharacterToTheLeadingBlank) {
  std::string text;
  for (int i = 0; i < 255; ++i) text.push_back(static_cast<char>('A' + i % 26));
  s.Buffers[1] = text;
  BarClick(s, 10, 150, 1);
  EXPECT_EQ(s.TxQueue.str(), " " + text.substr(0, 254));
  EXPECT_EQ(s.TxEchoCount, 255);
}

// A right click ignores BufferCount and asks only whether the cell has text. Macro titles number
// the cells from 0 in hex, so cell 1 is MACRO-0, cell 15 is MACRO-E and the greeting is MACRO-F.
TEST_F(BarMouseTest, ARightClickOpensTheViewOfAFilledCell) {
  struct Row {
    const char* what;
    std::int16_t x, y;
    int top, bottom;
    const char* title;
    const char* text;
  } rows[] = {
      {"buffer 1", 0, 144, 9, 18, " * CURRENT BUFFER-1 TEXT * ", "CQ CQ DE QZ9QZ"},
      {"a buffer beyond the count is still shown", 100, 160, 9, 18, " * CURRENT BUFFER-3 TEXT * ", "TU 73"},
      {"macro cell 1", 0, 168, 19, 21, " * CURRENT MACRO-0 TEXT * ", "DL1ABC"},
      {"macro cell 15", 350, 168, 19, 21, " * CURRENT MACRO-E TEXT * ", "LAST"},
      {"the greeting", 376, 168, 19, 21, " * CURRENT MACRO-F TEXT * ", "GA"},
  };
  sim.SetTime(15, 0);
  for (const Row& r : rows) {
    CloseAll();
    OpenTransmitPopup();
    // A colour other than the 0x0F from SetUp, so the check inside the view can tell which one
    // cleared it.
    SetTextAttr(0x1E);
    BarClick(s, r.x, r.y, 2);
    ASSERT_TRUE(s.ViewOpen) << r.what;
    EXPECT_EQ(PopupDepth(), 2) << r.what;
    EXPECT_EQ(sim.Char(1, r.top), 0xC9) << r.what;
    EXPECT_EQ(sim.Char(48, r.bottom), 0xBC) << r.what;
    EXPECT_EQ(sim.Attr(1, r.top), 10) << r.what;
    const int title_len = static_cast<int>(std::strlen(r.title));
    // The title is centred over 48 columns. The buffer title has 27 characters: (48 - 27) / 2 + 1
    // = 11, so it covers columns 11 to 37 with a frame character on either side.
    const int title_x = (48 - title_len) / 2 + 1;
    EXPECT_EQ(sim.Text(r.top, title_x - 1, title_x + title_len), "\xCD" + std::string(r.title) + "\xCD") << r.what;
    EXPECT_EQ(sim.Attr(title_x, r.top), 9) << r.what;
    std::string inside = std::string(r.text) + std::string(46 - std::strlen(r.text), ' ');
    EXPECT_EQ(sim.Text(r.top + 1, 2, 47), inside) << r.what;
    EXPECT_EQ(sim.Attr(47, r.top + 1), 0x1E) << r.what << ": cleared in the current colour";
    // A macro view has a single inside row, so its last row is the text row again. A buffer view
    // has eight, and its last one stays blank.
    EXPECT_EQ(sim.Text(r.bottom - 1, 2, 47), r.bottom - r.top == 2 ? inside : std::string(46, ' ')) << r.what;
    // Macro cell 1 is filled, so only the view already open keeps this click from opening another.
    BarClick(s, 0, 168, 2);  // one view at a time
    EXPECT_EQ(PopupDepth(), 2) << r.what;
  }
}

TEST_F(BarMouseTest, ALongBufferWrapsInTheView) {
  std::string text;
  for (int i = 0; i < 255; ++i) text.push_back(static_cast<char>('A' + i % 26));
  s.Buffers[2] = text;
  BarClick(s, 60, 150, 2);
  // The view is 46 columns wide inside: five full rows take 230 of the 255 characters, and the
  // remaining 25 end at column 26 of the sixth.
  for (int row = 0; row < 5; ++row) EXPECT_EQ(sim.Text(10 + row, 2, 47), text.substr(46 * row, 46)) << row;
  EXPECT_EQ(sim.Text(15, 2, 26), text.substr(230));
  EXPECT_EQ(sim.Text(16, 2, 47), std::string(46, ' '));
}

// Here the clicks arrive through the timer handler, which reads the mouse itself. The base set-up
// runs first, so popups and mouse are ready before a tick can use them.
struct BarMouseTickTest : BarMouseTest {
  void SetUp() override {
    BarMouseTest::SetUp();
    SetTimerVector(Vector{TimerTickHandler, &s});
    SetTimerDivisor(kFastTickDivisor);
  }
};

TEST_F(BarMouseTickTest, AHeldRightButtonShowsTheViewUntilItIsLetGo) {
  // This leaves the cursor at column 10 of row 2 in the popup's window, the position expected back
  // after the view closes.
  GotoXY(5, 2);
  WriteText("HELLO");
  auto before = Screen();
  // The button goes down at tick 1 and up at tick 11, so the view must last through tick 10.
  sim.Mouse(10, 150, 2, 1);
  sim.Mouse(10, 150, 0, 11);
  sim.Tick(1);
  EXPECT_TRUE(s.ViewOpen);
  EXPECT_EQ(sim.Text(10, 2, 15), "CQ CQ DE QZ9QZ");
  EXPECT_EQ((std::vector<int>{s.MouseX, s.MouseY, s.MouseButtons}), (std::vector<int>{10, 150, 2}));
  sim.Tick(9);
  EXPECT_TRUE(s.ViewOpen);
  EXPECT_EQ(PopupDepth(), 2);
  sim.Tick(1);
  EXPECT_FALSE(s.ViewOpen);
  EXPECT_EQ(PopupDepth(), 1);
  EXPECT_EQ(Screen(), before);
  int x1, y1, x2, y2;
  GetWindow(x1, y1, x2, y2);
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2, WhereX(), WhereY(), TextAttr()}),
            (std::vector<int>{16, 4, 64, 6, 10, 2, 0x0F}))
      << "the transmit popup's window, cursor and colour come back";
}

// The terminal's pointer can leave the mouse ranges; the right button stops
// sending wherever it is held, and opens a view only over a bar.
TEST_F(BarMouseTickTest, ARightButtonStopsSendingAnywhereAndViewsOnlyOverABar) {
  struct Row {
    const char* what;
    int column, row;  // 0-based cells, as the terminal reports them
    bool view;
  } rows[] = {
      {"over the TEXT window", 40, 5, false},
      {"on the status line, under filled macro cell 4", 9, 23, false},
      {"right of the buffer bar", 60, 19, false},
      {"on buffer box 1", 2, 19, true},
  };
  // The terminal's cells go past these ranges: row 23 is y 184, above the limit of 168. Pulled
  // back to 168 it would fall on filled macro cell 4 and open a view, which that row rules out.
  MouseXRange(0, 376);
  MouseYRange(138, 168);
  SetTxTiming(s);
  s.TxPort = 0x2FC;  // COM2
  for (const Row& r : rows) {
    s.TxQueue = "TTT";
    // Two ticks get the first dash under way, and the check of DTR proves it, so the low line
    // further down is the button's doing.
    sim.Tick(2);
    ASSERT_NE(PortIn(s.TxPort) & kMcrDtr, 0) << r.what;
    FeedMouse(r.column, r.row, 2);
    sim.Tick(1);
    EXPECT_TRUE(s.TxQueue.empty()) << r.what;
    EXPECT_EQ(PortIn(s.TxPort) & kMcrDtr, 0) << r.what;
    // The button stays down for these ticks, so a view that opened late would show up too.
    sim.Tick(20);
    EXPECT_EQ(s.ViewOpen, r.view) << r.what;
    EXPECT_EQ(PopupDepth(), r.view ? 2 : 1) << r.what;
    FeedMouse(r.column, r.row, 0);
    sim.Tick(1);
    EXPECT_FALSE(s.ViewOpen) << r.what;
  }
}

TEST_F(BarMouseTickTest, AHeldLeftButtonClicksAnIdleQueue) {
  // x 80 is in macro cell 4 (80 / 24 = 3, plus 1).
  sim.Mouse(80, 168, 1, 1);
  sim.Tick(1);
  EXPECT_EQ(s.TxQueue.str(), " 5NN");
  EXPECT_EQ(Echo(), " 5NN");
  EXPECT_EQ(sim.Text(4, 16, 19), " 5NN");
}

TEST_F(BarMouseTickTest, TheTickLeavesTheBarsAloneWhenItShould) {
  struct Row {
    const char* what;
    bool mouse_present;
    std::uint8_t mode;
    std::uint16_t driver_buttons;
  } rows[] = {
      {"the middle button alone", true, ModeTransmit, 4},
      {"no mouse driver answered", false, ModeTransmit, 2},
      {"receive mode", true, ModeReceive, 2},
      {"idle mode", true, ModeIdle, 1},
  };
  for (const Row& r : rows) {
    s.MousePresent = r.mouse_present;
    s.Mode = r.mode;
    s.TxQueue.clear();
    // Ticks add up over the rows, so the press is set for the next one. It lands on filled buffer
    // 1, where a missing guard would open a view or send.
    sim.Mouse(10, 150, r.driver_buttons, sim.Ticks() + 1);
    sim.Tick(1);
    EXPECT_FALSE(s.ViewOpen) << r.what;
    EXPECT_EQ(PopupDepth(), 1) << r.what;
    if (r.mode != ModeReceive) {
      EXPECT_TRUE(s.TxQueue.empty()) << r.what;
    }
  }
}

}  // namespace
