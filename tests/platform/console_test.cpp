// The console's window, cursor, wrapping and scrolling rules.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/console.h"
#include "platform/sim_machine.h"

using namespace platform;

namespace {

// The machine is built as a member before SetUp starts the console on it, so each test begins with
// a screen and keyboard of its own. Cursor positions count from the window's corner, while
// sim.Text takes a screen row and a range of screen columns.
struct ConsoleTest : ::testing::Test {
  SimMachine sim;
  void SetUp() override { ConsoleStart(); }
};

// The window is three columns wide, so the third letter already moves the cursor to column 1 of
// row 2.
TEST_F(ConsoleTest, WritingTheLastColumnWrapsAtOnce) {
  SetWindow(4, 2, 6, 3);
  WriteText("abc");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 2);
  EXPECT_EQ(sim.Text(2, 4, 6), "abc");
}

// "abc" fills screen row 2 and "def" row 3. The wrap after "f" scrolls the window at once, which
// lifts "def" to row 2 and blanks row 3.
TEST_F(ConsoleTest, WritingAWindowWidthOnTheLastRowLeavesItBlank) {
  SetWindow(4, 2, 6, 3);
  WriteText("abcdef");
  EXPECT_EQ(sim.Text(2, 4, 6), "def");
  EXPECT_EQ(sim.Text(3, 4, 6), "   ");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 2);
  EXPECT_EQ(sim.Text(2, 3, 3), " ");  // nothing outside the window moved
}

TEST_F(ConsoleTest, MovesOutsideTheWindowAreIgnored) {
  SetWindow(10, 5, 19, 9);
  GotoXY(3, 2);
  // The window is 10 by 5, and each move has one coordinate out of range. The whole move is
  // dropped, so the valid half must not take effect either.
  const int moves[][2] = {{0, 1}, {1, 0}, {11, 1}, {1, 6}, {-1, 2}};
  for (const auto& m : moves) {
    GotoXY(m[0], m[1]);
    EXPECT_EQ(WhereX(), 3) << m[0] << "," << m[1];
    EXPECT_EQ(WhereY(), 2) << m[0] << "," << m[1];
  }
  GotoXY(10, 5);
  EXPECT_EQ(WhereX(), 10);
  EXPECT_EQ(WhereY(), 5);
}

TEST_F(ConsoleTest, RejectedWindowsLeaveThePreviousOneCurrent) {
  SetWindow(10, 5, 19, 9);
  // Each rectangle breaks one rule: a zero column or row, column 81, row 26, left beyond right,
  // top beyond bottom.
  const int bad[][4] = {{0, 1, 5, 5}, {1, 0, 5, 5}, {1, 1, 81, 5}, {1, 1, 5, 26}, {6, 1, 5, 5}, {1, 6, 5, 5}};
  for (const auto& w : bad) {
    SetWindow(w[0], w[1], w[2], w[3]);
    int x1, y1, x2, y2;
    GetWindow(x1, y1, x2, y2);
    EXPECT_EQ((std::array<int, 4>{x1, y1, x2, y2}), (std::array<int, 4>{10, 5, 19, 9}))
        << w[0] << "," << w[1] << "," << w[2] << "," << w[3];
  }
}

TEST_F(ConsoleTest, ClearFillsTheWindowInTheCurrentAttributeAndHomes) {
  // 240 letters fill screen rows 1 to 3, so cells around the small window can show whether the
  // clear stayed inside it.
  WriteText(std::string(80 * 3, 'x'));
  SetWindow(2, 2, 5, 3);
  SetTextAttr(0x1E);
  GotoXY(3, 2);
  ClearWindow();
  EXPECT_EQ(sim.Text(2, 1, 6), "x    x");
  EXPECT_EQ(sim.Attr(2, 2), 0x1E);
  EXPECT_EQ(sim.Attr(5, 3), 0x1E);
  EXPECT_EQ(sim.Attr(6, 3), 0x07);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST_F(ConsoleTest, NumbersAreRightAlignedInTheirWidth) {
  struct Row {
    long value;
    int width;
    const char* shown;
  } rows[] = {{70, 3, " 70"}, {7, 2, " 7"}, {140, 3, "140"}, {1234, 2, "1234"}, {5, 0, "5"}};
  for (const Row& r : rows) {
    SetWindow(1, 1, 80, 25);
    // Without the clear, digits of the row before would still stand in the cell that must be blank
    // after the number.
    ClearWindow();
    // The width is a minimum: 7 in 2 gains one blank, while 1234 in 2 is written whole.
    WriteNumber(r.value, r.width);
    EXPECT_EQ(sim.Text(1, 1, static_cast<int>(std::strlen(r.shown))), r.shown) << r.value << " in " << r.width;
    EXPECT_EQ(sim.Char(static_cast<int>(std::strlen(r.shown)) + 1, 1), ' ');
  }
}

TEST_F(ConsoleTest, ColoursSetForegroundBackgroundAndBlink) {
  SetTextAttr(0x00);
  SetTextBackground(1);
  SetTextColor(14);
  EXPECT_EQ(TextAttr(), 0x1E);
  // 20 is 16 + 4: colour 4 with the blink bit 0x80, over the kept background 0x10, gives 0x94.
  SetTextColor(20);  // above 15: blink
  EXPECT_EQ(TextAttr(), 0x94);
  // 12 keeps its low three bits, 4, which stand as 0x40 in the attribute.
  SetTextBackground(12);  // only 0..7
  EXPECT_EQ(TextAttr() & 0x70, 0x40);
}

// Writing in column 79 only moves the cursor to column 80. The x still being on row 25 shows that
// nothing scrolled.
TEST_F(ConsoleTest, TheLastCellOfTheScreenDoesNotScrollBeforeItIsWritten) {
  GotoXY(79, 25);
  WriteChar('x');
  EXPECT_EQ(sim.Char(79, 25), 'x');
  EXPECT_EQ(WhereX(), 80);
  EXPECT_EQ(sim.Char(1, 1), ' ');
}

TEST_F(ConsoleTest, LineEndScrollsOnlyOnTheLastRow) {
  SetWindow(1, 1, 10, 2);
  WriteText("one");
  WriteLineEnd();
  WriteText("two");
  // This line end comes on the window's last row: "one" is scrolled away, "two" moves up and the
  // cursor stays on row 2.
  WriteLineEnd();
  EXPECT_EQ(sim.Text(1, 1, 3), "two");
  EXPECT_EQ(sim.Text(2, 1, 3), "   ");
  EXPECT_EQ(WhereY(), 2);
}

TEST_F(ConsoleTest, ExtendedKeysComeAsZeroThenTheirCode) {
  sim.Key('a');
  sim.Extended(kKeyF1);
  EXPECT_EQ(ReadKey(), 'a');
  EXPECT_EQ(ReadKey(), 0);
  // The second half of an extended key still counts as a waiting key after its zero has been read.
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), static_cast<char>(kKeyF1));
  EXPECT_FALSE(KeyPressed());
}

// A paste arrives faster than the station reads: what the buffer has no
// room for is held and fed in, in order, up to a bound.
TEST_F(ConsoleTest, KeysBeyondTheBufferAreHeldUpToABound) {
  struct Row {
    std::size_t pushed, kept;
  } rows[] = {{150, 150}, {64 + 4096, 64 + 4096}, {100000, 64 + 4096}};
  // The letters run A to Z and repeat, so a lost or swapped key shows as a break in the sequence.
  auto key = [](std::size_t i) { return static_cast<char>('A' + i % 26); };
  for (const Row& r : rows) {
    for (std::size_t i = 0; i < r.pushed; ++i) PushKey(static_cast<std::uint8_t>(key(i)), 0);
    PushKey(0, kKeyF1);  // an extended key keeps its two reads
    std::size_t read = 0;
    bool in_order = true;
    while (KeyPressed() && read < r.kept) in_order &= ReadKey() == key(read++);
    EXPECT_EQ(read, r.kept) << r.pushed << " pushed";
    EXPECT_TRUE(in_order) << r.pushed << " pushed";
    // With 4160 keys kept there is no room for F1, and it is dropped whole: neither its zero nor
    // its code may remain. After 150 keys it still fits.
    if (r.pushed < 64 + 4096) {
      EXPECT_EQ(ReadKey(), 0) << r.pushed << " pushed";
      EXPECT_EQ(ReadKey(), static_cast<char>(kKeyF1)) << r.pushed << " pushed";
    }
    EXPECT_FALSE(KeyPressed()) << r.pushed << " pushed";
  }
}

// ReadKey moves simulated time on until the key at tick 40 arrives. Once the script is empty it
// throws, so a test ends instead of waiting for ever.
TEST_F(ConsoleTest, AKeyReadOnAnEmptyKeyboardRunsTicksToTheScriptedKey) {
  sim.Key('q', 40);
  EXPECT_EQ(ReadKey(), 'q');
  EXPECT_EQ(sim.Ticks(), 40u);
  EXPECT_THROW(ReadKey(), SimOutOfKeys);
}

TEST_F(ConsoleTest, ConsoleStartsWithTheAttributeUnderTheCursor) {
  // SetUp has already started the console, so it must be started again to take up the new
  // attribute.
  ResetMachine(MachineConfig{.start_attribute = 0x1F});
  ConsoleStart();
  EXPECT_EQ(TextAttr(), 0x1F);
}

}  // namespace

namespace {

// The rows a region's tap hears of, joined by '|'.
struct TapLog {
  std::string rows;
  // The tap is a plain function pointer, so the log it adds to comes in through the context.
  static void Heard(void* context, std::string_view row) {
    auto* log = static_cast<TapLog*>(context);
    log->rows += std::string(row) + "|";
  }
};

// The region is five columns by two rows. "abcdefg" reports "abcde" at the wrap, but "fg" is still
// being written and stays unheard until a line end or clear takes the cursor off it.
TEST_F(ConsoleTest, ARowTapHearsEachRowTheWritingLeavesInItsRegion) {
  struct Case {
    const char* what;
    void (*write)();
    const char* rows;
  } cases[] = {
      {"a wrap", [] { WriteText("abcdefg"); }, "abcde|"},
      {"a wrap that scrolls, blanks trimmed", [] { WriteText("ab   cdefghijkl"); }, "ab|cdefg|hijkl|"},
      {"a line end", [] { WriteText("ab"), WriteLineEnd(); }, "ab|"},
      {"a clear with text on the row", [] { WriteText("abcdefgh"), ClearWindow(); }, "abcde|fgh|"},
      {"a clear right after a wrap", [] { WriteText("abcde"), ClearWindow(); }, "abcde|"},
      {"another window over the same rows", [] { SetWindow(2, 2, 6, 3), WriteText("abcdefgh"); }, ""},
  };
  for (const Case& c : cases) {
    TapLog log;
    SetWindow(3, 2, 7, 3);
    ClearWindow();
    // The tap is set after the clear, so text left by the case before is not heard. It is removed
    // again before the log it points to goes out of scope.
    SetRowTap(3, 2, 7, 3, &TapLog::Heard, &log);
    c.write();
    SetRowTap(0, 0, 0, 0, nullptr, nullptr);
    EXPECT_EQ(log.rows, c.rows) << c.what;
  }
}

}  // namespace
