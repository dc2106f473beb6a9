// The renderer's output played into a terminal emulator (libvterm) must show
// exactly the characters and colours of video memory, after diffs too.
#include <gtest/gtest.h>
#include <vterm.h>

#include <random>
#include <string>

#include "platform/host/terminal/cp437.h"
#include "platform/host/terminal/terminal_render.h"

using namespace platform::host;
using platform::kScreenColumns;
using platform::kScreenRows;

namespace {

// The VGA text palette and the ANSI index of each PC colour (blue is 1 on a PC, 4 in ANSI).
constexpr std::uint32_t kVga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                    0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                    0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// The two orders differ by swapping bit 0 and bit 2, blue and red, while the green and bright bits
// stay: PC 6 (0110) is ANSI 3 (0011), and PC 9 (1001) is ANSI 12 (1100).
constexpr int kAnsi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// Plays the terminal: Feed takes the renderer's bytes, and the other methods read back what a user
// would see. It owns the VTerm, and libvterm holds pointers to this object and to callbacks_, so
// it must be neither copied nor moved.
class Emulator {
 public:
  Emulator(int columns, int rows) : vt_(vterm_new(rows, columns)) {
    // The glyphs arrive as UTF-8; without this each of their bytes would be taken for a character.
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm keeps the pointer to the callbacks and does not copy them, so they live in a
    // member. They are set before the reset so that properties announced by it already reach
    // SetProp.
    callbacks_.settermprop = &Emulator::SetProp;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  // Frees the screen and state layers too, so screen_ must not be used or freed after it.
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  void Resize(int columns, int rows) { vterm_set_size(vt_, rows, columns); }

  VTermScreenCell Cell(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return cell;
  }
  // libvterm reports a cell that was never written as 0. Reading that as a space makes erased and
  // written blanks compare equal.
  char32_t Char(int row, int column) const {
    char32_t c = Cell(row, column).chars[0];
    return c == 0 ? U' ' : c;
  }
  std::u32string Text(int row, int from, int to) const {
    std::u32string s;
    for (int c = from; c < to; ++c) s += Char(row, c);
    return s;
  }
  // Counted from zero, while the cursor in RenderFrame counts from 1; the tests subtract 1 before
  // comparing.
  VTermPos Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  // This and cursor_shape are written by SetProp while Feed runs, so they show the state after the
  // last bytes fed.
  bool cursor_visible = true;
  int cursor_shape = 0;

 private:
  static int SetProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = val->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape = val->number;
    // Nonzero tells libvterm that the property was accepted.
    return 1;
  }
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
};

// Cells are stored as in video memory: the character at an even offset, its attribute right after
// it.
RenderFrame Uniform(std::uint8_t ch, std::uint8_t attr) {
  RenderFrame f;
  for (int i = 0; i < kScreenColumns * kScreenRows; ++i) {
    f.cells[i * 2] = ch;
    f.cells[i * 2 + 1] = attr;
  }
  return f;
}

// Column and row count from zero. Column 40, row 12 is cell 12 * 80 + 40 = 1000, so bytes 2000 and
// 2001.
void Put(RenderFrame& f, int column, int row, std::uint8_t ch, std::uint8_t attr) {
  f.cells[(row * kScreenColumns + column) * 2] = ch;
  f.cells[(row * kScreenColumns + column) * 2 + 1] = attr;
}

// Names the kind of colour as well as its value, so a palette colour is never equal to a direct
// one, even if both would look the same.
std::string ColourText(const VTermColor& c) {
  char buf[32];
  if (VTERM_COLOR_IS_RGB(&c)) std::snprintf(buf, sizeof buf, "rgb %02X%02X%02X", c.rgb.red, c.rgb.green, c.rgb.blue);
  else if (VTERM_COLOR_IS_INDEXED(&c)) std::snprintf(buf, sizeof buf, "index %d", c.indexed.idx);
  else std::snprintf(buf, sizeof buf, "default");
  return buf;
}

// Must use the same wording as ColourText, since the two strings are compared.
std::string Expected(int colour, bool truecolor) {
  char buf[32];
  if (truecolor) std::snprintf(buf, sizeof buf, "rgb %06X", kVga[colour]);
  else std::snprintf(buf, sizeof buf, "index %d", kAnsi[colour]);
  return buf;
}

// Compares every cell of the emulator with the frame, the pointer inverted.
// Returns the number of mismatches (reported for the first few).
int CompareScreen(const Emulator& vt, const RenderFrame& f, bool truecolor, const std::string& where) {
  int bad = 0;
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      const std::uint8_t ch = f.cells[(row * kScreenColumns + column) * 2];
      const std::uint8_t attr = f.cells[(row * kScreenColumns + column) * 2 + 1];
      // The low four bits are the foreground, the next three the background and the top bit
      // blinks: 0x9F is white (15) on blue (1), blinking.
      int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
      // All four foreground bits move over, so under the pointer the background may be bright (8
      // to 15), which an attribute alone cannot ask for. Blinking is not affected by the swap.
      if (f.pointer_shown && f.pointer_column == column && f.pointer_row == row) std::swap(fg, bg);
      const VTermScreenCell cell = vt.Cell(row, column);
      const char32_t want = Cp437CodePoint(ch);
      const char32_t got = cell.chars[0] == 0 ? U' ' : cell.chars[0];
      const bool ok = got == want && ColourText(cell.fg) == Expected(fg, truecolor) &&
                      ColourText(cell.bg) == Expected(bg, truecolor) && cell.attrs.blink == ((attr & 0x80) != 0);
      // Every mismatch is counted but only five are described; a wrong frame could otherwise print
      // 2000 messages.
      if (!ok && ++bad <= 5) {
        ADD_FAILURE() << where << ": cell (" << column << "," << row << ") code " << int(ch) << " attr "
                      << int(attr) << ": got U+" << std::hex << static_cast<std::uint32_t>(got) << std::dec << " fg "
                      << ColourText(cell.fg) << " bg " << ColourText(cell.bg) << " blink " << cell.attrs.blink;
      }
    }
  }
  return bad;
}

// The parameter selects 24-bit colour (true) or the 16 palette colours (false), so each TEST_P
// below runs once for either.
struct RenderTest : ::testing::TestWithParam<bool> {
  bool truecolor() const { return GetParam(); }
  RenderOptions options() const { return RenderOptions{truecolor(), true}; }
};

TEST_P(RenderTest, FullFrameShowsEveryCodeAndEveryAttribute) {
  RenderFrame f;
  for (int i = 0; i < kScreenColumns * kScreenRows; ++i) {
    f.cells[i * 2] = static_cast<std::uint8_t>(i);
    f.cells[i * 2 + 1] = static_cast<std::uint8_t>(i / 7);  // all 256 attributes, 0..285 wraps
  }
  Emulator vt(80, 25);
  // The renderer remembers what it has drawn, so it belongs to one emulator, and every output it
  // makes has to be fed there in order.
  TerminalRenderer r;
  std::string out;
  r.Render(f, {80, 25}, options(), out);
  vt.Feed(out);
  EXPECT_EQ(CompareScreen(vt, f, truecolor(), "full frame"), 0);
}

TEST_P(RenderTest, DiffFramesWriteOnlyWhatChanged) {
  RenderFrame f = Uniform(' ', 0x1F);
  Emulator vt(80, 25);
  TerminalRenderer r;
  std::string out;
  r.Render(f, {80, 25}, options(), out);
  vt.Feed(out);

  // Cleared before each frame, so that the checks on text and size see that frame's output alone.
  out.clear();
  r.Render(f, {80, 25}, options(), out);
  EXPECT_EQ(out, "") << "an unchanged frame writes nothing";

  struct Change {
    int column, row;
    std::uint8_t ch, attr;
  };
  // The steps build on each other in the same frame. They aim at places where a diff can go wrong:
  // a change of attribute alone, the last column, gaps that need a cursor move, and two cells that
  // are neighbours in memory but lie on different rows.
  const std::vector<std::vector<Change>> steps = {
      {{40, 12, 'X', 0x1F}},                                       // one glyph
      {{40, 12, 'X', 0x4E}},                                       // only its colours
      {{0, 0, 0xC9, 0x1F}, {79, 0, 0xBB, 0x1F}},                    // both ends of a row
      {{79, 24, 0xBC, 0x9F}},                                      // bottom right, blinking
      {{10, 5, 'a', 0x1F}, {12, 5, 'b', 0x1F}, {20, 5, 'c', 0x1F}}, // gaps on one row
      {{79, 3, '1', 0x1F}, {0, 4, '2', 0x1F}},                      // across a row end
      {{5, 7, 0x00, 0x70}, {6, 7, 0xFF, 0x07}, {7, 7, 0x7F, 0x0F}},
      {{0, 7, 'z', 0x1F}},                                         // back to the start of the row
  };
  for (std::size_t s = 0; s < steps.size(); ++s) {
    for (const Change& c : steps[s]) Put(f, c.column, c.row, c.ch, c.attr);
    out.clear();
    r.Render(f, {80, 25}, options(), out);
    // ESC [2J erases the whole display, which a diff has no need for.
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << "step " << s << " repainted the screen";
    // a move, both colours and a glyph, for each changed cell
    EXPECT_LE(out.size(), (truecolor() ? 48u : 24u) * steps[s].size()) << "step " << s;
    vt.Feed(out);
    EXPECT_EQ(CompareScreen(vt, f, truecolor(), "step " + std::to_string(s)), 0);
  }
}

TEST_P(RenderTest, RandomChangesStayExact) {
  // A fixed seed, so a failing step can be repeated.
  std::mt19937 rng(7);
  RenderFrame f = Uniform(' ', 0x07);
  Emulator vt(80, 25);
  TerminalRenderer r;
  std::string out;
  for (int step = 0; step < 300; ++step) {
    const int changes = static_cast<int>(rng() % 12);
    for (int i = 0; i < changes; ++i) {
      const int at = static_cast<int>(rng() % (kScreenColumns * kScreenRows));
      // One change in four writes 0 to 29 cells with one attribute, the others a single cell. A
      // run may cross a row end; the loop below stops it at the end of the screen.
      const int run = rng() % 4 == 0 ? static_cast<int>(rng() % 30) : 1;  // a written string
      const std::uint8_t attr = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0x1E);
      for (int k = at; k < std::min(at + run, kScreenColumns * kScreenRows); ++k) {
        f.cells[k * 2] = static_cast<std::uint8_t>(rng());
        f.cells[k * 2 + 1] = attr;
      }
    }
    f.cursor_shown = rng() % 2 == 0;
    // The cursor counts from 1 and the pointer from 0, hence the added 1 here and none for the
    // pointer.
    f.cursor_x = 1 + static_cast<int>(rng() % 80);
    f.cursor_y = 1 + static_cast<int>(rng() % 25);
    f.pointer_shown = rng() % 3 == 0;
    f.pointer_column = static_cast<int>(rng() % 80);
    f.pointer_row = static_cast<int>(rng() % 25);
    out.clear();
    r.Render(f, {80, 25}, options(), out);
    vt.Feed(out);
    const std::string where = "step " + std::to_string(step);
    // Stops at the first wrong step, since each later diff builds on the same screen and would
    // only repeat the error.
    ASSERT_EQ(CompareScreen(vt, f, truecolor(), where), 0) << where;
    ASSERT_EQ(vt.cursor_visible, f.cursor_shown) << where;
    // While the cursor is hidden its position does not matter, so the renderer is free to leave it
    // anywhere.
    if (f.cursor_shown) {
      ASSERT_EQ(vt.Cursor().row, f.cursor_y - 1) << where;
      ASSERT_EQ(vt.Cursor().col, f.cursor_x - 1) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Colours, RenderTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Truecolor" : "Ansi16"; });

TEST(TerminalRenderTest, CursorSitsAtTheConsoleCursorAsAnUnderline) {
  RenderFrame f = Uniform(' ', 0x07);
  Emulator vt(80, 25);
  TerminalRenderer r;
  std::string out;
  struct Row {
    bool shown;
    int x, y;
  };
  // Column 80 is the hard case: a glyph written there leaves the terminal waiting to wrap, so the
  // cursor must be placed explicitly. The hidden row in between makes the next one show the cursor
  // again at a new place.
  const Row rows[] = {{true, 1, 1}, {true, 80, 25}, {false, 80, 25}, {true, 17, 9}, {true, 80, 1}};
  for (const Row& row : rows) {
    f.cursor_shown = row.shown;
    f.cursor_x = row.x;
    f.cursor_y = row.y;
    Put(f, row.x - 1, row.y - 1, '#', 0x07);  // a change beside the move
    out.clear();
    r.Render(f, {80, 25}, {}, out);
    vt.Feed(out);
    EXPECT_EQ(vt.cursor_visible, row.shown) << row.x << "," << row.y;
    if (row.shown) {
      EXPECT_EQ(vt.Cursor().col, row.x - 1) << row.x << "," << row.y;
      EXPECT_EQ(vt.Cursor().row, row.y - 1) << row.x << "," << row.y;
    }
  }
  EXPECT_EQ(vt.cursor_shape, VTERM_PROP_CURSORSHAPE_UNDERLINE);
}

TEST(TerminalRenderTest, PointerSwapsForegroundAndBackground) {
  RenderFrame f = Uniform('-', 0x1E);  // yellow on blue
  f.pointer_shown = true;
  f.pointer_column = 30;
  f.pointer_row = 10;
  Emulator vt(80, 25);
  TerminalRenderer r;
  std::string out;
  r.Render(f, {80, 25}, {true, true}, out);
  vt.Feed(out);
  // Attribute 0x1E is foreground 14 on background 1, so under the pointer it reads 1 on 14.
  EXPECT_EQ(ColourText(vt.Cell(10, 30).fg), Expected(1, true));
  EXPECT_EQ(ColourText(vt.Cell(10, 30).bg), Expected(14, true));  // a bright background, as drawn
  // The video memory is unchanged here; the diff must still redraw two cells, the one the pointer
  // left and the one it entered.
  f.pointer_column = 31;
  out.clear();
  r.Render(f, {80, 25}, {true, true}, out);
  vt.Feed(out);
  EXPECT_EQ(CompareScreen(vt, f, true, "pointer moved"), 0);
  f.pointer_shown = false;
  out.clear();
  r.Render(f, {80, 25}, {true, true}, out);
  vt.Feed(out);
  EXPECT_EQ(CompareScreen(vt, f, true, "pointer hidden"), 0);
}

TEST(TerminalRenderTest, SmallTerminalShowsANoticeUntilLargeEnough) {
  RenderFrame f = Uniform('Z', 0x2F);
  f.cursor_shown = true;
  Emulator vt(60, 20);
  TerminalRenderer r;
  std::string out;
  r.Render(f, {60, 20}, {}, out);
  vt.Feed(out);
  const std::u32string notice = U"Terminal too small: need 80 x 25, have 60 x 20";
  // The notice has 46 characters, so it starts at (60 - 46) / 2 = column 7. Each line is centred
  // by its own length: the next two have 32 and 37 characters and start at 14 and 11.
  const int at = (60 - static_cast<int>(notice.size())) / 2;
  EXPECT_EQ(vt.Text(9, at, at + static_cast<int>(notice.size())), notice);
  EXPECT_EQ(vt.Text(9, 0, at), std::u32string(at, U' '));
  const std::u32string keys = U"Keys typed meanwhile are ignored";
  const int keys_at = (60 - static_cast<int>(keys.size())) / 2;
  EXPECT_EQ(vt.Text(10, keys_at, keys_at + static_cast<int>(keys.size())), keys) << "the line under it";
  const std::u32string stop = U"Esc and the right button stop sending";
  const int stop_at = (60 - static_cast<int>(stop.size())) / 2;
  EXPECT_EQ(vt.Text(11, stop_at, stop_at + static_cast<int>(stop.size())), stop) << "and the next";
  EXPECT_EQ(vt.Text(0, 0, 60), std::u32string(60, U' ')) << "no screen cell leaks through";
  EXPECT_FALSE(vt.cursor_visible);

  // The Q is not drawn now but must not be lost: the comparison after growing to 80 x 25 expects
  // it at the top left.
  Put(f, 0, 0, 'Q', 0x07);
  out.clear();
  r.Render(f, {60, 20}, {}, out);
  EXPECT_EQ(out, "") << "changes wait while the notice shows";

  // Narrower than the notice itself: cut to the width.
  Emulator narrow(20, 5);
  TerminalRenderer r2;
  out.clear();
  r2.Render(f, {20, 5}, {}, out);
  narrow.Feed(out);
  EXPECT_EQ(narrow.Text(2, 0, 20), U"Terminal too small: ");

  // The emulator grows first, as a real terminal would. The new size passed to Render is then all
  // that tells the renderer to drop the notice and paint the full screen.
  vt.Resize(80, 25);
  out.clear();
  r.Render(f, {80, 25}, {}, out);
  vt.Feed(out);
  EXPECT_EQ(CompareScreen(vt, f, false, "grown to 80 x 25"), 0);
  EXPECT_TRUE(vt.cursor_visible);
}

TEST(TerminalRenderTest, LargerTerminalShowsTheScreenAtTopLeft) {
  RenderFrame f = Uniform(0xB1, 0x4F);
  Emulator vt(100, 30);
  // Text that was there before the renderer started; the first frame has to erase it outside the
  // 80 x 25 area too.
  vt.Feed("leftover text from the shell\r\n");
  TerminalRenderer r;
  std::string out;
  r.Render(f, {100, 30}, {}, out);
  vt.Feed(out);
  EXPECT_EQ(CompareScreen(vt, f, false, "100 x 30"), 0);
  for (int row = 0; row < 30; ++row) {
    // Beside the screen only columns 80 to 99 must be blank; from row 25 down it is the whole row.
    const int from = row < 25 ? 80 : 0;
    EXPECT_EQ(vt.Text(row, from, 100), std::u32string(100 - from, U' ')) << "row " << row;
  }
  const VTermScreenCell outside = vt.Cell(27, 5);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&outside.bg)) << "outside the screen: the terminal's own colours";
}

TEST(TerminalRenderTest, ARequestedRepaintRestoresAScreenDrawnOver) {
  RenderFrame f = Uniform('.', 0x07);
  Put(f, 3, 3, 'A', 0x0C);
  Emulator vt(80, 25);
  TerminalRenderer r;
  std::string out;
  r.Render(f, {80, 25}, {}, out);
  vt.Feed(out);
  // Goes to the emulator behind the renderer's back, so the renderer still believes its cells are
  // on screen. Without RequestFullRedraw the same frame would count as unchanged and write
  // nothing.
  vt.Feed("\x1b[0m\x1b[H\x1b[2Jsomeone else wrote here");  // e.g. a shell while suspended
  out.clear();
  r.RequestFullRedraw();
  r.Render(f, {80, 25}, {}, out);
  vt.Feed(out);
  EXPECT_EQ(CompareScreen(vt, f, false, "repainted"), 0);
}

TEST(TerminalRenderTest, OneColourChangePerRunOfEqualAttributes) {
  RenderFrame f = Uniform('x', 0x17);
  for (int c = 0; c < 80; ++c) Put(f, c, 12, 'y', 0x4E);  // one row in other colours
  TerminalRenderer r;
  std::string out;
  r.Render(f, {80, 25}, {}, out);
  std::size_t sgr = 0;
  for (std::size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
    // A control sequence ends at its first byte from @ to ~; the search starts behind the [, which
    // lies in that range itself. Only sequences ending in m set colours, so cursor moves are not
    // counted.
    std::size_t end = out.find_first_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~", at + 2);
    if (end != std::string::npos && out[end] == 'm') ++sgr;
  }
  EXPECT_EQ(sgr, 4u) << "reset, the first colours, the other row, back again";
  // The screen is 2000 one-byte characters, which leaves less than 200 bytes for all the escape
  // sequences together.
  EXPECT_LT(out.size(), 2000u + 200u);
}

TEST(TerminalRenderTest, CursorStyleOnlyWhereTheTerminalKnowsIt) {
  for (bool style : {true, false}) {
    TerminalRenderer r;
    std::string out;
    // The cursor style sequence ends in a space and q. The frame holds nothing but spaces, so " q"
    // cannot come from its text.
    r.Render(Uniform(' ', 0x07), {80, 25}, {false, style}, out);
    EXPECT_EQ(out.find(" q") != std::string::npos, style) << "cursor style " << style;
  }
}

TEST(TerminalRenderTest, NoticeNamesBothSizes) {
  EXPECT_EQ(TooSmallNotice({60, 20}), "Terminal too small: need 80 x 25, have 60 x 20");
  // One row short is already too small, even though the width fits.
  EXPECT_EQ(TooSmallNotice({80, 24}), "Terminal too small: need 80 x 25, have 80 x 24");
}

}  // namespace
