// Macro files into slots 4..15, and the macro bar of row 22.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/station.h"
#include "files/macros.h"
#include "files/screen_watch.h"
#include "platform/console.h"
#include "platform/sim_machine.h"
#include "ui/popups.h"

using namespace platform;
using testing_files::ScreenWatch;

namespace {

// Loads small macro files into a station on a simulated machine, or draws the bar directly, then
// reads back slots, MacroCount and screen cells. SetUp starts the console and the popups first,
// because loading also draws on the screen, and puts text in slots 1..3 so that a load that
// touches them shows up. The bar tests build on the same fixture. The read-error test sets up its
// own machine for each row, as it depends on tick numbers that start from zero.
struct MacroFileTest : ::testing::Test {
  SimMachine sim;
  Station s;
  void SetUp() override {
    ConsoleStart();
    InitPopups();
    s.MacroSlots[1] = "DL1ABC";
    s.MacroSlots[2] = "579";
    s.MacroSlots[3] = "HANS";
  }
  // Old text in slots 4..15 tells a slot the loader cleared from one it never touched.
  void FillMacroSlots(std::string_view text) {
    for (int i = 4; i <= 15; ++i) s.MacroSlots[i] = text;
  }
  void ExpectCorrespondentSlotsKept(const char* what) {
    EXPECT_EQ(s.MacroSlots[1].str(), "DL1ABC") << what;
    EXPECT_EQ(s.MacroSlots[2].str(), "579") << what;
    EXPECT_EQ(s.MacroSlots[3].str(), "HANS") << what;
  }
};

std::string Lines(int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) out += "M" + std::to_string(i) + "\r\n";
  return out;
}

TEST_F(MacroFileTest, MacroAndCommentLines) {
  struct Row {
    const char* what;
    std::string file;
    // The index is the slot number, so four empty strings pad the front. Strings left out are
    // empty, which means the load must clear the slots the file doesn't reach.
    std::string slots[16];  // 4..15 checked
    // The number of the last slot taken, not of lines: three macro lines end at slot 6, and
    // fourteen stop at 15.
    int count;
  } rows[] = {
      {"the contest example", "# contest macros\r\n(exchange follows)\r\n5NN\r\n\r\nTU QRZ\r\n",
       {"", "", "", "", "5NN", "", "TU QRZ"}, 6},
      {"fourteen macro lines fill the twelve slots", Lines(1, 14),
       {"", "", "", "", "M1", "M2", "M3", "M4", "M5", "M6", "M7", "M8", "M9", "M10", "M11", "M12"}, 15},
      {"comments take no slot", "!a\r\n#b\r\n(c\r\n)d\r\n!1\r\n e \r\n",
       {"", "", "", "", ")d", " e "}, 5},
      {"a 60-character line gives its first 45", std::string(60, 'x') + "\r\nNEXT",
       {"", "", "", "", std::string(45, 'x'), "NEXT"}, 5},
      {"case and blanks kept", "  tu 73 \r\n", {"", "", "", "", "  tu 73 "}, 4},
      {"an empty file is one empty macro line", "", {}, 4},
      {"a line end before the end of the file", "A\r\n", {"", "", "", "", "A"}, 4},
      {"an empty last line takes a slot", "A\r\n\r\n", {"", "", "", "", "A"}, 5},
      {"Ctrl-Z ends the file", "A\r\n\x1A" "B\r\nC", {"", "", "", "", "A"}, 4},
      {"a file written with LF line ends", "# contest\n5NN\n\nTU QRZ\n", {"", "", "", "", "5NN", "", "TU QRZ"}, 6},
      {"LF, CR LF and CR mixed", "A\nB\r\nC\rD", {"", "", "", "", "A", "B", "C", "D"}, 7},
      {"an empty last LF line takes a slot", "A\n\n", {"", "", "", "", "A"}, 5},
      {"Ctrl-Z after an LF ends the file", "A\n\x1A" "B\n", {"", "", "", "", "A"}, 4},
  };
  for (const Row& r : rows) {
    sim.WriteFile("TEST.MAC", r.file);
    // One station serves all rows, so without this refill a row could pass on text left by the row
    // before.
    FillMacroSlots("OLD");
    LoadMacroFile(s, "TEST.MAC");
    EXPECT_EQ(s.MacroCount, r.count) << r.what;
    for (int i = 4; i <= 15; ++i) EXPECT_EQ(s.MacroSlots[i].str(), r.slots[i]) << r.what << ", slot " << i;
    ExpectCorrespondentSlotsKept(r.what);
  }
}

TEST_F(MacroFileTest, AMissingNameLeavesTheSlotsAndRedrawsTheBar) {
  FillMacroSlots("KEEP");
  s.MacroCount = 9;
  LoadMacroFile(s, "NONE.MAC");
  // With no file the count drops to 3, just below the first macro slot, although slots 4..15 keep
  // their text.
  EXPECT_EQ(s.MacroCount, 3);
  for (int i = 4; i <= 15; ++i) EXPECT_EQ(s.MacroSlots[i].str(), "KEEP") << "slot " << i;
  ExpectCorrespondentSlotsKept("missing file");
  EXPECT_EQ(sim.Char(2, 22), '0');
  EXPECT_EQ(sim.Char(44, 22), 'E');
  EXPECT_EQ(sim.Char(47, 22), 'F');
}

TEST(MacroFileErrorTest, AnUnreadableFileIsReportedAndChangesNothing) {
  struct Row {
    const char* what;
    bool (*make)(SimMachine&, const std::string&);
    const char* message;
  } rows[] = {
      {"cannot be opened", testing_files::MakeUnopenable, "Cannot read LOCKED.MAC: file access denied"},
      {"fails on read", testing_files::MakeUnreadable, "Cannot read LOCKED.MAC: disk read error"},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    ConsoleStart();
    InitPopups();
    ScreenWatch watch;
    // The skip leaves the whole test, so the rows after this one don't run either.
    if (!r.make(sim, "LOCKED.MAC")) GTEST_SKIP() << "no way to make a file that " << r.what;
    Station s;
    s.MacroSlots[4] = "KEEP";
    s.MacroCount = 4;
    // The key arrives just before tick 5 runs, so the copy kept at tick 5 still shows the message
    // box waiting for it.
    sim.Key('x', 5);
    LoadMacroFile(s, "LOCKED.MAC");
    EXPECT_EQ(sim.KeysLeft(), 0u) << r.what << ": the message waits for a key";
    std::string shown = watch.Text(5, 13);
    EXPECT_NE(shown.find(r.message), std::string::npos) << r.what << ": " << shown;
    EXPECT_EQ(s.MacroSlots[4].str(), "KEEP") << r.what;
    EXPECT_EQ(s.MacroCount, 4) << r.what;
    EXPECT_EQ(PopupDepth(), 0) << r.what;
    EXPECT_EQ(sim.Attr(11, 22) & 0x0F, 15) << r.what << ": the bar still shows the slot in use";
  }
}

struct MacroBarTest : MacroFileTest {
  // The low four bits are the text colour; the background is masked off. Slot i has its digit in
  // column 3 * i - 1, so slot 1 is under 0 and slot 15 under E, in column 44.
  int Colour(int x) const { return sim.Attr(x, 22) & 0x0F; }
};

TEST_F(MacroBarTest, FilledSlotsWhiteEmptyOnesGreyAndTheGreetingWhite) {
  for (int i = 1; i <= 15; ++i) s.MacroSlots[i].clear();
  s.MacroSlots[1] = "DL1ABC";
  s.MacroSlots[4] = "5NN";
  // This text stands to the right of the bar beforehand, to show that drawing with true leaves the
  // rest of the row alone.
  SetWindow(51, 22, 80, 22);
  WriteText("CONFIG  FILE:  none");
  DrawMacroBar(s, true);
  EXPECT_EQ(sim.Text(22, 1, 48), " 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F ");
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(Colour(3 * i - 1), (i == 1 || i == 4) ? 15 : 8) << "slot " << i;
  EXPECT_EQ(Colour(47), 15);
  EXPECT_EQ(sim.Text(22, 51, 69), "CONFIG  FILE:  none");
  int x1, y1, x2, y2;
  GetWindow(x1, y1, x2, y2);
  // The bar leaves its own window and white text set, so whoever writes next must choose a window
  // first.
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{1, 22, 79, 22}));
  EXPECT_EQ(TextAttr() & 0x0F, 15);
}

TEST_F(MacroBarTest, AtStartUpTheRowIsClearedAndEverySlotGrey) {
  GotoXY(1, 22);
  WriteText(std::string(80, '#'));
  DrawMacroBar(s, false);  // slots 1..3 hold text, but the start-up bar shows none in use
  EXPECT_EQ(sim.Text(22, 1, 79), " 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F" + std::string(32, ' '));
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(Colour(3 * i - 1), 8) << "slot " << i;
  EXPECT_EQ(Colour(47), 15);
  // Column 80 lies outside the bar's window of 1..79, so the clearing stops before it.
  EXPECT_EQ(sim.Char(80, 22), '#');
}

}  // namespace
