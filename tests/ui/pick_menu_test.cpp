// The pick menu's bar and keys, and the message box.
#include "ui/pick_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/screen_watch.h"
#include "platform/console.h"
#include "platform/sim_machine.h"
#include "platform/video.h"
#include "ui/popups.h"

using namespace platform;
using testing_files::ScreenWatch;

namespace {

// Copies the live video memory, characters and attributes alike, so a snapshot stays as it was
// while the code under test goes on drawing.
std::vector<std::uint8_t> Screen() {
  return std::vector<std::uint8_t>(ActiveVideoMemory(), ActiveVideoMemory() + kScreenBytes);
}

struct PickMenuTest : ::testing::Test {
  SimMachine sim;
  void SetUp() override {
    ConsoleStart();
    InitPopups();
    // No two rows are written with the same letter ('b' for y = 1 up to 'z' for y = 25), so text
    // given back on the wrong row shows up in a comparison.
    for (int y = 1; y <= 25; ++y) {
      GotoXY(1, y);
      WriteText(std::string(80, static_cast<char>('a' + y % 26)));
    }
  }
  // A three-line list in a black popup, as the file menus draw theirs: interior
  // columns 51..73, lines on rows 3..5.
  void OpenList() {
    SetTextAttr(0x0F);
    OpenPopup(50, 2, 74, 6, " LIST ", 14, 15);
    ClearWindow();
    const char* lines[] = {"A.  ONE.BUF", "B.  TWO.BUF", "C.  THREE.BUF"};
    for (int i = 0; i < 3; ++i) {
      // Coordinates count from the popup's interior once it is open: column 6 is screen column 56,
      // one to the right of where the bar begins in these tests.
      GotoXY(6, i + 1);
      WriteText(lines[i]);
    }
  }
};

// Scripted keys: a character, or 0 with an extended code.
struct Key {
  char ch;
  std::uint8_t scan;
};
constexpr Key K(char c) { return {c, 0}; }
constexpr Key X(std::uint8_t scan) { return {0, scan}; }

TEST_F(PickMenuTest, KeysMoveTheBarAndEnterOrEscEnd) {
  struct Row {
    const char* what;
    std::int8_t initial;
    std::vector<Key> keys;
    int result;
  } rows[] = {
      {"Up at the first line stays", 0, {X(kKeyUp), K(13)}, 0},
      {"Down three times stops at the last line", 0, {X(kKeyDown), X(kKeyDown), X(kKeyDown), K(13)}, 2},
      {"Esc returns the initial line, not the bar's", 0, {X(kKeyDown), X(kKeyDown), K(27)}, 0},
      {"Esc from a later initial line", 2, {X(kKeyUp), K(27)}, 2},
      {"a lower-case hot key moves the bar and keeps the menu open", 0, {K('b'), K(13)}, 1},
      {"an upper-case hot key", 0, {K('C'), K(13)}, 2},
      {"a letter past the hot keys does nothing", 1, {K('d'), K(13)}, 1},
      {"other keys do nothing", 1, {K('x'), K(' '), X(kKeyF1), X(kKeyLeft), K(13)}, 1},
      {"hot key, then arrows from there", 0, {K('c'), X(kKeyUp), K(13)}, 1},
      {"a negative initial line starts at the first", -1, {X(kKeyDown), K(13)}, 1},
  };
  for (const Row& r : rows) {
    OpenList();
    // Taken with the list already drawn and no bar yet, so equality after the call proves that the
    // bar's last position was flipped back.
    auto before = Screen();
    // The whole script is queued before the menu runs, since PickMenu returns only on Enter or
    // Esc. A zero ch selects the extended form.
    for (const Key& k : r.keys) k.ch ? sim.Key(k.ch) : sim.Extended(k.scan);
    EXPECT_EQ(PickMenu(5, 1, 22, 3, r.initial, 0x40, "ABC"), r.result) << r.what;
    // A menu that closed on a hot key would leave the Enter behind it unread.
    EXPECT_EQ(sim.KeysLeft(), 0u) << r.what;
    EXPECT_EQ(Screen(), before) << r.what << ": the bar is gone";
    EXPECT_EQ(CursorStart(), 6) << r.what;
    EXPECT_EQ(CursorEnd(), 7) << r.what;
    // Each row opens a popup of its own, so it must be closed before the next one.
    ClosePopup();
  }
}

TEST_F(PickMenuTest, TheBarFlipsTheMaskOverItsColumnsOnly) {
  ScreenWatch watch;
  OpenList();
  sim.Key('c', 10);
  sim.Key(13, 20);
  EXPECT_EQ(PickMenu(5, 1, 22, 3, 1, 0x40, "ABC"), 2);
  const struct {
    std::uint64_t tick;
    int bar_row;
  } shots[] = {{10, 4}, {20, 5}};
  for (const auto& shot : shots) {
    for (int y = 3; y <= 5; ++y) {
      for (int x = 51; x <= 73; ++x) {
        bool on_bar = y == shot.bar_row && x >= 55 && x <= 71;  // interior columns 5..21
        // The third argument, 22, is one past the bar's last column. White on black under the mask
        // becomes 0x0F ^ 0x40 = 0x4F.
        EXPECT_EQ(watch.Attr(shot.tick, x, y), on_bar ? 0x4F : 0x0F)
            << "tick " << shot.tick << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(PickMenuTest, GetKeyCodeGivesExtendedKeysAsScanTimes256) {
  sim.Key('a');
  sim.Extended(kKeyF1);
  sim.Extended(kKeyDown);
  EXPECT_EQ(GetKeyCode(), 'a');
  EXPECT_EQ(GetKeyCode(), 0x3B00);
  EXPECT_EQ(GetKeyCode(), 0x5000);
}

TEST_F(PickMenuTest, HotKeyIndexIsOneBasedAndUpperCases) {
  const struct {
    char ch;
    // 0 means no match, so the first hot key has to be 1. The NUL row makes sure that the end of
    // the string is not taken for a hot key.
    int index;
  } rows[] = {{'A', 1}, {'a', 1}, {'c', 3}, {'D', 0}, {'1', 0}, {'\0', 0}};
  for (const auto& r : rows) EXPECT_EQ(HotKeyIndex("ABC", r.ch), r.index) << "'" << r.ch << "'";
}

TEST_F(PickMenuTest, XorCellTwiceRestoresTheCellAndWriteAtUsesTheCurrentAttribute) {
  SetWindow(11, 6, 30, 8);
  std::uint8_t attr = sim.Attr(13, 7);
  // Window coordinates: cell 3,2 in a window starting at 11,6 is screen cell 13,7.
  XorCell(3, 2, 0x40);
  EXPECT_EQ(sim.Attr(13, 7), attr ^ 0x40);
  XorCell(3, 2, 0x40);
  EXPECT_EQ(sim.Attr(13, 7), attr);

  GotoXY(1, 1);
  SetTextAttr(0x1E);
  std::uint8_t right = sim.Char(31, 8);
  // Column 15 is screen column 25, so six of the ten characters fit up to column 30. Column 31 and
  // the cursor must stay untouched.
  WriteAt(15, 3, "0123456789");  // clipped at the window's right edge
  EXPECT_EQ(sim.Text(8, 25, 30), "012345");
  EXPECT_EQ(sim.Char(31, 8), right);
  EXPECT_EQ(sim.Attr(25, 8), 0x1E);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST(MessageBoxTest, GeometryAndWhatItGivesBack) {
  struct Row {
    std::string text;
    // The frame is the text's length plus 7 wide, centred on column 40: 24 characters give 31
    // columns, 25..55. Text too long for that gets columns 1..79, and from column 4 to the
    // interior's last column, 78, there is room for 75 characters.
    int x1, x2;          // frame columns
    int text_column;     // first column of the text
    std::size_t shown;   // characters that fit
  } rows[] = {
      {"No buffer file available", 25, 55, 28, 24},
      {std::string(40, 'M') + std::string(40, 'N'), 1, 79, 4, 75},
      {"OK", 36, 44, 39, 2},
  };
  for (const Row& r : rows) {
    // A new machine for each row, so tick 4 is the same moment in each.
    SimMachine sim;
    ConsoleStart();
    InitPopups();
    ScreenWatch watch;
    for (int y = 1; y <= 25; ++y) {
      GotoXY(1, y);
      WriteText(std::string(80, static_cast<char>('a' + y % 26)));
    }
    // Window, cursor and attribute are set to unusual values so that a box which merely reset them
    // to defaults would fail the last check.
    SetWindow(5, 5, 70, 20);
    GotoXY(9, 3);
    SetTextAttr(0x17);
    auto before = Screen();
    // The key comes at tick 4, so the watch can be asked for that tick to see the box while it is
    // still open.
    sim.Key('k', 4);
    EXPECT_EQ(MessageBox(r.text), 'k') << r.text;
    EXPECT_EQ(watch.Char(4, r.x1, 12), 0xC9) << r.text;
    EXPECT_EQ(watch.Char(4, r.x2, 14), 0xBC) << r.text;
    EXPECT_EQ(watch.Attr(4, r.x1, 13), 0x4E) << r.text;
    if (r.x1 > 1) {
      EXPECT_NE(watch.Char(4, r.x1 - 1, 12), 0xCD) << r.text;
    }
    EXPECT_EQ(watch.Text(4, 12, 37, 43), "Message") << r.text;
    EXPECT_EQ(watch.Attr(4, 37, 12), 0x4F) << r.text;
    const int last_column = r.text_column + static_cast<int>(r.shown) - 1;
    EXPECT_EQ(watch.Text(4, 13, r.text_column, last_column), r.text.substr(0, r.shown)) << r.text;
    EXPECT_EQ(watch.Text(4, 13, r.x1 + 1, r.text_column - 1), std::string(r.text_column - r.x1 - 1, ' ')) << r.text;
    EXPECT_EQ(watch.Attr(4, r.x1 + 1, 13), 0x4F) << r.text;
    EXPECT_EQ(Screen(), before) << r.text;
    int x1, y1, x2, y2;
    GetWindow(x1, y1, x2, y2);
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2, WhereX(), WhereY(), TextAttr()}),
              (std::vector<int>{5, 5, 70, 20, 9, 3, 0x17}))
        << r.text;
  }
}

// An extended key is read as 0 and then its scan code. The box takes only the 0, so the scan code
// is still waiting for the caller's next ReadKey.
TEST_F(PickMenuTest, AMessageBoxTakesOneReadOfAnExtendedKey) {
  sim.Extended(kKeyF1);
  EXPECT_EQ(MessageBox("x"), 0);
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), static_cast<char>(kKeyF1));
}

}  // namespace
