// The start-up file scans and the Alt-B / Alt-M menus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/station.h"
#include "files/config.h"
#include "files/file_menus.h"
#include "files/screen_watch.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/sim_machine.h"
#include "platform/video.h"
#include "ui/popups.h"

using namespace platform;
using testing_files::ScreenWatch;

namespace {

// Two digits make the order by name equal the order by number: F02 sorts before F10, which F2
// would not.
std::string Name(const char* stem, int i, const char* ext) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%02d%s", stem, i, ext);
  return buf;
}

// The station's lists count from 1, so entry 0 is skipped and count itself is included.
std::vector<std::string> List(const PString<12>* files, int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back(files[i].str());
  return out;
}

TEST(FileScanTest, ListsOrdinaryFilesSortedUpTo20WithNamesThatFit) {
  struct Row {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::vector<std::string> buffers, macros;
  } rows[] = {
      {"nothing", {"README.TXT"}, {}, {}, {}},
      {"sorted without regard to case, each pattern its own list",
       {"ZULU.BUF", "alpha.buf", "Mike.Buf", "DAILY.MAC", "DAILY.BAK"}, {},
       {"alpha.buf", "Mike.Buf", "ZULU.BUF"}, {"DAILY.MAC"}},
      {"no directories and no hidden files", {".HIDDEN.BUF", "SHOWN.BUF"}, {"FOLDER.BUF", "FOLDER.MAC"},
       {"SHOWN.BUF"}, {}},
      {"a name longer than 12 characters is left out",
       {"ABCDEFGH.BUF", "ABCDEFGHI.BUF", "LONGFILENAME.MAC", "SHORT.MAC"}, {}, {"ABCDEFGH.BUF"}, {"SHORT.MAC"}},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    for (const auto& f : r.files) sim.WriteFile(f, "");
    for (const auto& d : r.dirs) std::filesystem::create_directory(sim.Directory() + "/" + d);
    Station s;
    // Leftovers in the first and last entries and a count of 20 stand for an earlier scan, so the
    // new one must clear entries past its own count, too.
    s.BufferFiles[1] = "JUNK";
    s.BufferFiles[20] = "JUNK";
    s.BufferFileCount = 20;
    ScanMacroFiles(s);
    ScanBufferFiles(s);
    EXPECT_EQ(List(s.BufferFiles, s.BufferFileCount), r.buffers) << r.what;
    EXPECT_EQ(List(s.MacroFiles, s.MacroFileCount), r.macros) << r.what;
    for (int i = s.BufferFileCount + 1; i <= 20; ++i) EXPECT_TRUE(s.BufferFiles[i].empty()) << r.what << ", " << i;
  }
}

TEST(FileScanTest, MoreThan20FilesListTheFirst20ByName) {
  SimMachine sim;
  // Written from 25 down to 1, so the order of creation cannot pass for the sorted one. F21 to F25
  // must be the ones dropped, which means the cut to 20 comes after the sorting.
  for (int i = 25; i >= 1; --i) sim.WriteFile(Name("F", i, ".BUF"), "");
  Station s;
  ScanBufferFiles(s);
  ASSERT_EQ(s.BufferFileCount, 20);
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(s.BufferFiles[i].str(), Name("F", i, ".BUF"));
}

struct FileMenuTest : ::testing::Test {
  SimMachine sim;
  Station s;
  ScreenWatch watch{&s};
  void SetUp() override {
    ConsoleStart();
    InitPopups();
    SetTextAttr(0x0F);
    s.Mode = ModeReceive;
  }
  // N buffer files F01.BUF.., buffer 1 of file i holding "TEXT i".
  void BufferFiles(int n) {
    for (int i = 1; i <= n; ++i) sim.WriteFile(Name("F", i, ".BUF"), "!1\r\nTEXT " + std::to_string(i));
    // The menu works from the scanned list and not from the folder, so files written later would
    // be absent until another scan.
    ScanBufferFiles(s);
  }
};

TEST_F(FileMenuTest, AnEmptyListShowsTheMessageAndTheNameLoadedBefore) {
  struct Row {
    void (*menu)(Station&);
    const char* message;
    int row;
  } rows[] = {{BufferFileMenu, "No buffer file available", 20}, {MacroFileMenu, "No macro file available", 21}};
  // The rows share one machine and one watch, so the tick moves on by 10 per row to keep their
  // pictures apart.
  std::uint64_t at = 0;
  for (const Row& r : rows) {
    s.BufferFileName = "OLD.BUF";
    s.MacroFileName = "OLD.MAC";
    s.SettingsChanged = false;
    s.Buffers[1] = "KEEP";
    SetWindow(66, r.row, 79, r.row);
    // Fills the 14 columns of the field, so a redraw that failed to clear to the end would leave
    // marks after the name.
    WriteText("##############");
    at += 10;
    sim.Key(' ', at);
    r.menu(s);
    EXPECT_EQ(watch.Char(at, 25, 12), 0xC9) << r.message;
    EXPECT_EQ(watch.Char(at, 55, 14), 0xBC) << r.message;
    // The message starts at column 28, so its last column is 27 plus its length: 24 characters end
    // at 51.
    EXPECT_EQ(watch.Text(at, 13, 28, 27 + static_cast<int>(std::strlen(r.message))), r.message);
    EXPECT_EQ(watch.ModeAt(at), ModeIdle) << r.message;
    EXPECT_EQ(sim.Text(r.row, 66, 79), (r.row == 20 ? std::string("OLD.BUF") : "OLD.MAC") + "       ") << r.message;
    EXPECT_EQ(sim.Attr(66, r.row) & 0x0F, 15) << r.message;
    EXPECT_EQ(s.Buffers[1].str(), "KEEP") << r.message;
    // The menu marks the settings as changed even though no file was there to choose.
    EXPECT_TRUE(s.SettingsChanged) << r.message;
    EXPECT_EQ(s.Mode, ModeReceive) << r.message;
    EXPECT_FALSE(CursorVisible()) << r.message;
    EXPECT_EQ(PopupDepth(), 0) << r.message;
  }
}

TEST_F(FileMenuTest, ThreeFilesHotKeysMoveTheBarAndEnterLoads) {
  BufferFiles(3);
  // Taken before the menu opens, for the comparison that shows the covered screen is given back.
  std::string under = sim.Region(50, 2, 74, 6);
  // With three files the hot keys end at c, so d must do nothing.
  sim.Key('d', 10);
  sim.Key('c', 20);
  sim.Key(13, 30);
  BufferFileMenu(s);

  // The frame runs from row 2 to row n + 3: row 6 with 3 files, row 23 with 20.
  EXPECT_EQ(watch.Char(10, 50, 2), 0xC9);
  EXPECT_EQ(watch.Char(10, 74, 6), 0xBC);
  EXPECT_EQ(watch.Char(10, 50, 7), ' ');
  EXPECT_EQ(watch.Text(10, 2, 55, 68), " BUFFER FILES ");
  EXPECT_EQ(watch.Attr(10, 56, 2), 14);
  EXPECT_EQ(watch.Attr(10, 51, 2), 15);
  const char* lines[] = {"A.  F01.BUF", "B.  F02.BUF", "C.  F03.BUF"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(watch.Text(10, 3 + i, 56, 66), lines[i]) << i;
  const struct {
    std::uint64_t tick;
    // The picture at a tick shows the screen before the key of that tick takes effect. The c
    // arrives at 20, so the bar is still on row 3 there and on row 5 at 30. The columns tested are
    // the two ends of the bar, 55 and 71, and their neighbours outside it.
    int bar_row;
  } shots[] = {{10, 3}, {20, 3}, {30, 5}};  // d is no hot key; c moves the bar
  for (const auto& shot : shots)
    for (int y = 3; y <= 5; ++y)
      for (int x : {54, 55, 71, 72})
        EXPECT_EQ(watch.Attr(shot.tick, x, y) & 0x70, (y == shot.bar_row && x >= 55 && x <= 71) ? 0x40 : 0)
            << "tick " << shot.tick << " at " << x << "," << y;

  // The choice counts from 0 while the list counts from 1, so choice 2 is the third file, F03.BUF.
  EXPECT_EQ(s.BufferFileChoice, 2);
  EXPECT_EQ(s.BufferFileName.str(), "F03.BUF");
  EXPECT_EQ(s.Buffers[1].str(), "TEXT 3");
  EXPECT_EQ(sim.Text(20, 66, 79), "F03.BUF       ");
  EXPECT_EQ(sim.Region(50, 2, 74, 6), under);
  EXPECT_EQ(s.Mode, ModeReceive);
  EXPECT_EQ(watch.ModeAt(20), ModeIdle);
}

TEST_F(FileMenuTest, EscReloadsTheFileChosenBeforeAndKeepsTheChoice) {
  BufferFiles(3);
  // No file name is loaded here, so the earlier choice alone decides where the bar opens: 1 is the
  // second file, on row 4.
  s.BufferFileChoice = 1;
  // Stands for edits made since loading. Esc reads the earlier file again, so this text must give
  // way to TEXT 2.
  s.Buffers[1] = "CHANGED";
  // Moves the bar to the third file before Esc, to show that Esc returns to the earlier choice and
  // not to the line under the bar.
  sim.Extended(kKeyDown, 10);
  sim.Key(27, 20);
  BufferFileMenu(s);
  EXPECT_EQ(watch.Attr(10, 55, 4) & 0x70, 0x40) << "the bar opens on the previous choice";
  EXPECT_EQ(watch.Attr(20, 55, 5) & 0x70, 0x40);
  EXPECT_EQ(s.BufferFileChoice, 1);
  EXPECT_EQ(s.BufferFileName.str(), "F02.BUF");
  EXPECT_EQ(s.Buffers[1].str(), "TEXT 2");
}

TEST_F(FileMenuTest, TwentyFilesFillRows2To23WithHotKeysAToT) {
  BufferFiles(20);
  // T is the twentieth letter, so it reaches the last possible line: row 3 + 19 = 22 and choice
  // 19.
  sim.Key('t', 10);
  sim.Key(13, 20);
  BufferFileMenu(s);
  EXPECT_EQ(watch.Char(10, 50, 23), 0xC8);
  EXPECT_EQ(watch.Char(10, 50, 24), ' ');
  EXPECT_EQ(watch.Text(10, 22, 56, 66), "T.  F20.BUF");
  EXPECT_EQ(watch.Attr(20, 55, 22) & 0x70, 0x40);
  EXPECT_EQ(s.BufferFileChoice, 19);
  EXPECT_EQ(s.Buffers[1].str(), "TEXT 20");
}

TEST_F(FileMenuTest, TheMacroMenuLoadsIntoTheMacroSlots) {
  sim.WriteFile("ONE.MAC", "5NN TU\r\n");
  sim.WriteFile("TWO.MAC", "QRZ?\r\n");
  ScanMacroFiles(s);
  sim.Extended(kKeyDown, 10);
  sim.Key(13, 20);
  MacroFileMenu(s);
  EXPECT_EQ(watch.Text(10, 2, 56, 68), " MACRO FILES ");
  EXPECT_EQ(watch.Char(10, 74, 5), 0xBC);
  EXPECT_EQ(s.MacroFileChoice, 1);
  EXPECT_EQ(s.MacroFileName.str(), "TWO.MAC");
  // The chosen file's first line replaces what slot 4 held, as it does when start-up loads a macro
  // file.
  EXPECT_EQ(s.MacroSlots[4].str(), "QRZ?");
  EXPECT_EQ(sim.Text(21, 66, 79), "TWO.MAC       ");
  EXPECT_EQ(sim.Attr(66, 21) & 0x0F, 15);
  EXPECT_TRUE(s.SettingsChanged);
}

TEST_F(FileMenuTest, AFileGoneSinceTheScanKeepsTheBuffersAndShowsItsName) {
  BufferFiles(2);
  s.Buffers[1] = "KEEP";
  // Removed after the scan, so the menu still lists the name and the failure comes from loading.
  std::filesystem::remove(sim.Directory() + "/F01.BUF");
  sim.Key(13, 10);
  BufferFileMenu(s);
  EXPECT_EQ(s.Buffers[1].str(), "KEEP");
  // The count drops to 0 although the old texts stay, the same result a missing file gives at
  // start-up.
  EXPECT_EQ(s.BufferCount, 0);
  EXPECT_EQ(sim.Text(20, 66, 72), "F01.BUF");
}

// The name ZELTRIX.CFG loaded decides where the bar starts, so Esc keeps the
// loaded file (the name matched without regard to case, as DOS did); a name
// the list does not hold leaves the bar on the line chosen last.
TEST_F(FileMenuTest, TheBarStartsOnTheLoadedFileAndEscKeepsIt) {
  struct Row {
    const char* what;
    const char* loaded;
    int choice;
    // The first file stands on row 3, so this is 3 plus the choice counted from 0.
    int bar_row;  // screen row of the bar while the menu waits
    // The name afterwards is spelled as in the list, so f02.buf turns into F02.BUF.
    const char* after_esc;
    const char* text;
  } rows[] = {
      {"the third file loaded", "F03.BUF", 0, 5, "F03.BUF", "TEXT 3"},
      {"the same name in other case", "f02.buf", 0, 4, "F02.BUF", "TEXT 2"},
      {"a name the list does not hold", "OTHER.BUF", 2, 5, "F03.BUF", "TEXT 3"},
  };
  BufferFiles(3);
  std::uint64_t at = 0;
  for (const Row& r : rows) {
    // A loaded name found in the list overrides the choice set below it: F03.BUF with choice 0
    // opens on row 5. OTHER.BUF is not in the list, so choice 2 decides and Esc loads F03.BUF.
    s.BufferFileName = r.loaded;
    s.BufferFileChoice = static_cast<std::uint8_t>(r.choice);
    s.Buffers[1] = "CHANGED";
    at += 10;
    sim.Key(27, at);
    BufferFileMenu(s);
    for (int y = 3; y <= 5; ++y)
      EXPECT_EQ(watch.Attr(at, 55, y) & 0x70, y == r.bar_row ? 0x40 : 0) << r.what << ", row " << y;
    EXPECT_EQ(s.BufferFileName.str(), r.after_esc) << r.what;
    EXPECT_EQ(s.Buffers[1].str(), r.text) << r.what;
    // Opening on the loaded file also updates the stored choice, even when the menu is left with
    // Esc.
    EXPECT_EQ(s.BufferFileChoice, r.bar_row - 3) << r.what;
  }
}

TEST_F(FileMenuTest, TheMacroMenuStartsOnTheLoadedFileToo) {
  sim.WriteFile("ONE.MAC", "5NN TU\r\n");
  sim.WriteFile("TWO.MAC", "QRZ?\r\n");
  ScanMacroFiles(s);
  s.MacroFileName = "TWO.MAC";
  // The choice was not set in this test, so the bar on row 4 can come only from the loaded name.
  sim.Key(27, 10);
  MacroFileMenu(s);
  EXPECT_EQ(watch.Attr(10, 55, 4) & 0x70, 0x40);
  EXPECT_EQ(s.MacroFileName.str(), "TWO.MAC");
  EXPECT_EQ(s.MacroSlots[4].str(), "QRZ?");
}

// A picked file that cannot be read loads nothing: the name field and the next
// save keep the file that is loaded.
TEST(FileMenuErrorTest, AnUnreadablePickKeepsTheLoadedName) {
  struct Row {
    const char* what;
    // Makes the named file unusable in the row's way and returns false where that is impossible
    // here; the test is then skipped as a whole.
    bool (*make)(SimMachine&, const std::string&);
  } rows[] = {{"cannot be opened", testing_files::MakeUnopenable},
              {"fails on read", testing_files::MakeUnreadable}};
  for (const Row& r : rows) {
    SimMachine sim;
    ConsoleStart();
    InitPopups();
    Station s;
    s.Mode = ModeReceive;
    sim.WriteFile("GOOD.BUF", "!1\r\nGOOD\r\n");
    sim.WriteFile("GOOD.MAC", "GOOD\r\n");
    if (!r.make(sim, "LOCKED.BUF") || !r.make(sim, "LOCKED.MAC")) GTEST_SKIP() << "no file that " << r.what;
    ScanBufferFiles(s);
    ScanMacroFiles(s);
    s.BufferFileName = "GOOD.BUF";
    s.MacroFileName = "GOOD.MAC";
    s.Buffers[1] = "GOOD";
    s.MacroSlots[4] = "GOOD";
    // The bar starts on GOOD (A); B is LOCKED; the message box takes a key.
    testing_files::TypeKeys(sim, "b\r ", 0);
    BufferFileMenu(s);
    // Queued only after the first menu has returned, so the buffer menu cannot take the keys meant
    // for this one.
    testing_files::TypeKeys(sim, "b\r ", 0);
    MacroFileMenu(s);
    EXPECT_EQ(sim.KeysLeft(), 0u) << r.what;
    // Unlike a name read from ZELTRIX.CFG, which is kept even when its file cannot be read, a
    // failed pick in the menu leaves the earlier name in place.
    EXPECT_EQ(s.BufferFileName.str(), "GOOD.BUF") << r.what;
    EXPECT_EQ(s.MacroFileName.str(), "GOOD.MAC") << r.what;
    EXPECT_EQ(sim.Text(20, 66, 79), "GOOD.BUF      ") << r.what;
    EXPECT_EQ(sim.Text(21, 66, 79), "GOOD.MAC      ") << r.what;
    EXPECT_EQ(s.Buffers[1].str(), "GOOD") << r.what;
    EXPECT_EQ(s.MacroSlots[4].str(), "GOOD") << r.what;
    EXPECT_EQ(WriteConfig(s), kDosOk) << r.what;
    const std::string saved = sim.ReadFile("ZELTRIX.CFG");
    // The macro name comes first in the saved file, so the two names are searched as one piece in
    // that order.
    EXPECT_NE(saved.find("GOOD.MAC\r\nGOOD.BUF\r\n"), std::string::npos) << r.what << ": " << saved;
    EXPECT_EQ(saved.find("LOCKED"), std::string::npos) << r.what << ": " << saved;
  }
}

}  // namespace
