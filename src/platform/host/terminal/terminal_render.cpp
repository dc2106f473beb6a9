// Terminal output: diff of two frames as cursor moves, SGR colour changes and
// code page 437 glyphs in UTF-8.
#include "platform/host/terminal/terminal_render.h"

#include <algorithm>
#include <charconv>

#include "platform/host/terminal/cp437.h"

namespace platform::host {

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};
// Indexed by the PC colour number, 0 to 15, and read only in 24-bit mode; otherwise the terminal's
// own palette decides the shades.
constexpr Rgb kVgaPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
// The PC numbers colours blue-green-red from bit 0, ANSI red-green-blue.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Rewriting a few unchanged cells is shorter than a cursor move over them.
constexpr int kMaxRewrittenGap = 3;

// Twelve characters hold any 32-bit int with its sign (at most 11), so the conversion cannot run
// out of room and ec needs no check.
void AppendNumber(std::string& out, int n) {
  char digits[12];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

// "38;2;r;g;b" / "48;2;r;g;b" in 24-bit colour, else 30-37, 90-97 / 40-47, 100-107.
void AppendColour(std::string& out, int colour, bool background, bool truecolor) {
  if (truecolor) {
    const Rgb& c = kVgaPalette[colour];
    out += background ? "48;2;" : "38;2;";
    AppendNumber(out, c.r);
    out += ';';
    AppendNumber(out, c.g);
    out += ';';
    AppendNumber(out, c.b);
    return;
  }
  // Bright colours sit 60 above the plain ones: foreground 9 gives 30 + 60 + 4 = 94. A bright
  // background arises only under the mouse pointer, where Render swaps the two colours.
  const int base = (background ? 40 : 30) + (colour >= 8 ? 60 : 0);
  AppendNumber(out, base + kAnsiOfPc[colour & 7]);
}

// Takes 0-based positions and leaves out parameters that default to 1: (0, 0) gives ESC [ H, (4,
// 0) gives ESC [ 5 H and (0, 9) gives ESC [ 1 ; 10 H.
void AppendCursorPosition(std::string& out, int row, int column) {
  out += "\x1b[";
  if (row != 0 || column != 0) AppendNumber(out, row + 1);
  if (column != 0) {
    out += ';';
    AppendNumber(out, column + 1);
  }
  out += 'H';
}

}  // namespace

std::string TooSmallNotice(TerminalSize size) {
  std::string s = "Terminal too small: need 80 x 25, have ";
  AppendNumber(s, size.columns);
  s += " x ";
  AppendNumber(s, size.rows);
  return s;
}

// Appends to out what turns the last frame into this one. The members track the terminal's state
// as if all of out had been written, so output that is lost or reordered leaves later diffs wrong
// until a full redraw.
void TerminalRenderer::Render(const RenderFrame& frame, TerminalSize size, const RenderOptions& options,
                              std::string& out) {
  if (!(size == size_) || !(options == options_)) full_redraw_ = true;
  size_ = size;
  options_ = options;

  if (size.columns < kScreenColumns || size.rows < kScreenRows) {
    // A new size has already set full_redraw_, so the numbers in the notice stay current while an
    // unchanged one costs no output.
    if (!full_redraw_ && showing_notice_) return;
    out += "\x1b[0m\x1b[2J";
    ShowCursor(false, out);
    const int width = std::max(size.columns, 0);
    const int top = std::max(0, (size.rows - 1) / 2);
    const std::string lines[] = {TooSmallNotice(size), std::string(kTooSmallKeysNotice),
                                 std::string(kTooSmallStopNotice)};
    for (int i = 0; i < 3 && top + i < std::max(size.rows, 1); ++i) {
      std::string notice = lines[i];
      // Cut to the width so that a line cannot wrap onto the next one.
      if (static_cast<int>(notice.size()) > width) notice.resize(width);
      if (notice.empty()) continue;
      AppendCursorPosition(out, top + i, (width - static_cast<int>(notice.size())) / 2);
      out += notice;
    }
    row_ = column_ = kUnknown;
    colours_known_ = false;
    showing_notice_ = true;
    full_redraw_ = false;
    return;
  }

  // The notice overwrote the screen without touching shown_, so a diff against shown_ would leave
  // remains of it behind.
  const bool full = full_redraw_ || showing_notice_;
  full_redraw_ = showing_notice_ = false;

  Drawn next[kCells];
  for (int i = 0; i < kCells; ++i) {
    const std::uint8_t attr = frame.cells[i * 2 + 1];
    // Attribute 0x9E, for example, becomes foreground 14, background 1 and blinking.
    next[i] = Drawn{frame.cells[i * 2], static_cast<std::uint8_t>(attr & 0x0F),
                    static_cast<std::uint8_t>((attr >> 4) & 0x07), (attr & 0x80) != 0};
  }
  if (frame.pointer_shown && frame.pointer_column >= 0 && frame.pointer_column < kScreenColumns &&
      frame.pointer_row >= 0 && frame.pointer_row < kScreenRows) {
    // The pointer is part of the compared frame, so when it moves, the diff repaints both the cell
    // it left and the one it entered.
    Drawn& p = next[frame.pointer_row * kScreenColumns + frame.pointer_column];
    std::swap(p.fg, p.bg);
  }

  if (full) {
    // Cleared in the terminal's own colours: a larger terminal shows the
    // screen at its top left and nothing else.
    out += "\x1b[0m\x1b[2J";
    colours_known_ = false;
    row_ = column_ = kUnknown;
    cursor_visible_ = kUnknown;
    if (options.cursor_style) out += "\x1b[3 q";  // blinking underline, as a PC draws it
  }
  for (int row = 0; row < kScreenRows; ++row) {
    const Drawn* line = next + row * kScreenColumns;
    for (int column = 0; column < kScreenColumns; ++column) {
      const int i = row * kScreenColumns + column;
      if (full || !(next[i] == shown_[i])) PutCell(row, column, line, out);
    }
  }
  std::copy(next, next + kCells, shown_);

  if (frame.cursor_shown) {
    const int row = std::clamp(frame.cursor_y, 1, kScreenRows) - 1;
    const int column = std::clamp(frame.cursor_x, 1, kScreenColumns) - 1;
    // Comes after the cells, since drawing them moves the cursor. The frame's cursor position is
    // 1-based and is clamped onto the screen.
    MoveTo(row, column, next + row * kScreenColumns, out);
  }
  ShowCursor(frame.cursor_shown, out);
}

// Picks a short way to the target cell. The cells of line between the current column and the
// target must already be on the terminal as given, because they may be written again.
void TerminalRenderer::MoveTo(int row, int column, const Drawn* line, std::string& out) {
  if (row == row_ && column == column_) return;
  if (row == row_ && column_ != kUnknown && column > column_) {
    const int gap = column - column_;
    // No colour change is sent for the gap, so each cell in it must have the colours now in force.
    if (gap <= kMaxRewrittenGap && colours_known_ &&
        std::all_of(line + column_, line + column, [&](const Drawn& d) {
          return d.fg == colours_.fg && d.bg == colours_.bg && d.blink == colours_.blink;
        })) {
      for (int c = column_; c < column; ++c) out += kCp437Utf8[line[c].ch];
    } else {
      out += "\x1b[";
      if (gap > 1) AppendNumber(out, gap);
      out += 'C';
    }
  } else if (column == 0 && row_ != kUnknown && (row == row_ || row == row_ + 1)) {
    // A carriage return needs only the row to be known, which is the state PutCell leaves after
    // the last column. The line feed cannot scroll, as the target row lies within a terminal of at
    // least 25 rows.
    out += row == row_ ? "\r" : "\r\n";
  } else {
    AppendCursorPosition(out, row, column);
  }
  row_ = row;
  column_ = column;
}

// Sends only the attributes that differ: from known colours, foreground 7 to 15 is ESC [ 97 m.
// From an unknown state, 7 on 1 is ESC [ 0 ; 37 ; 44 m.
void TerminalRenderer::SetColours(const Drawn& cell, std::string& out) {
  const bool fg = !colours_known_ || cell.fg != colours_.fg;
  const bool bg = !colours_known_ || cell.bg != colours_.bg;
  // The reset sent from an unknown state already ends blinking, so there it only ever has to be
  // turned on.
  const bool blink = !colours_known_ ? cell.blink : cell.blink != colours_.blink;
  if (!fg && !bg && !blink) return;
  out += "\x1b[";
  bool first = true;
  auto separate = [&] {
    if (!first) out += ';';
    first = false;
  };
  if (!colours_known_) {
    out += '0';  // from a known state: nothing left of bold, underline, reverse
    first = false;
  }
  if (fg) separate(), AppendColour(out, cell.fg, false, options_.truecolor);
  if (bg) separate(), AppendColour(out, cell.bg, true, options_.truecolor);
  if (blink) separate(), out += cell.blink ? "5" : "25";
  out += 'm';
  colours_ = cell;
  colours_known_ = true;
}

void TerminalRenderer::PutCell(int row, int column, const Drawn* line, std::string& out) {
  // Has to precede SetColours: the move may rewrite skipped cells, which relies on the colours
  // still in force.
  MoveTo(row, column, line, out);
  SetColours(line[column], out);
  out += kCp437Utf8[line[column].ch];
  // After the last column the terminal holds a pending wrap (or stays put):
  // only the row is certain.
  column_ = column + 1 < size_.columns ? column + 1 : kUnknown;
}

void TerminalRenderer::ShowCursor(bool shown, std::string& out) {
  // While cursor_visible_ is kUnknown neither value matches, so the sequence is sent whatever the
  // terminal's state.
  if (cursor_visible_ == static_cast<int>(shown)) return;
  out += shown ? "\x1b[?25h" : "\x1b[?25l";
  cursor_visible_ = shown;
}

}  // namespace platform::host
