// Terminal output: the 80 x 25 text screen of the emulated PC as the bytes
// that bring a real terminal from the previous frame to the current one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/video.h"

namespace platform::host {

// One screen as the renderer sees it: a copy of video memory and the state
// drawn over it.
struct RenderFrame {
  std::uint8_t cells[kScreenBytes] = {};  // row-major, character then attribute
  int cursor_x = 1, cursor_y = 1;         // console cursor, 1-based
  bool cursor_shown = false;
  bool pointer_shown = false;             // mouse pointer, an inverted cell
  int pointer_column = 0, pointer_row = 0;  // 0-based
};

struct TerminalSize {
  int columns = 80, rows = 25;
  bool operator==(const TerminalSize&) const = default;
};

struct RenderOptions {
  bool truecolor = false;     // the VGA palette in 24-bit colour, else the 16 ANSI colours
  bool cursor_style = true;   // DECSCUSR is understood (not on the Linux console)
  bool operator==(const RenderOptions&) const = default;
};

// The notice shown instead of the screen on a terminal below 80 x 25, and the
// lines under it.
std::string TooSmallNotice(TerminalSize size);
constexpr std::string_view kTooSmallKeysNotice = "Keys typed meanwhile are ignored";
constexpr std::string_view kTooSmallStopNotice = "Esc and the right button stop sending";

// A pure renderer: it remembers what the terminal shows and writes only the
// cells that changed, moving the cursor and changing colours only where the
// next cell needs it. Nothing is ever sent for a cell but a printable glyph.
class TerminalRenderer {
 public:
  // The next frame repaints everything (the first frame, after a resume, or
  // when the terminal may have been drawn on by someone else).
  void RequestFullRedraw() { full_redraw_ = true; }

  // Appends to Out the bytes that show Frame on a terminal of Size. A new
  // size or new options repaint everything.
  void Render(const RenderFrame& frame, TerminalSize size, const RenderOptions& options, std::string& out);

 private:
  // A cell as drawn: glyph, foreground 0..15, background 0..15, blink. The
  // pointer's inversion can put a bright colour into the background.
  struct Drawn {
    std::uint8_t ch = 0, fg = 0, bg = 0;
    bool blink = false;
    bool operator==(const Drawn&) const = default;
  };
  static constexpr int kCells = kScreenColumns * kScreenRows;
  static constexpr int kUnknown = -1;

  void MoveTo(int row, int column, const Drawn* cells, std::string& out);
  void SetColours(const Drawn& cell, std::string& out);
  void PutCell(int row, int column, const Drawn* line, std::string& out);
  void ShowCursor(bool shown, std::string& out);

  bool full_redraw_ = true;
  bool showing_notice_ = false;
  TerminalSize size_{};
  RenderOptions options_{};
  Drawn shown_[kCells] = {};
  // What the terminal holds now; kUnknown where it cannot be known.
  int row_ = kUnknown, column_ = kUnknown;  // 0-based; column_ past the end after the last column
  bool colours_known_ = false;
  Drawn colours_{};
  int cursor_visible_ = kUnknown;  // 0 hidden, 1 shown
};

}  // namespace platform::host
