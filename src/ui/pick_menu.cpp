// The pick menu (a bar of flipped attribute bits over lines already written in
// a popup) and the one-line message box.
#include "ui/pick_menu.h"

#include "core/pstring.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/video.h"
#include "ui/popups.h"
#include "ui/video_writer.h"

using namespace platform;

namespace {

// Keyboard selection over text the caller has already drawn, and a one-line prompt in a popup.
// PickMenu takes its key codes from GetKeyCode and marks the current row by XORing the attributes
// of its cells, so the same XorBar call both draws the bar and removes it. Rows count from 0,
// while HotKeyIndex counts from 1 to keep 0 for no match.
constexpr std::uint16_t kKeyEnter = 13;
constexpr std::uint16_t kKeyEsc = 27;
constexpr std::uint16_t kKeyUpCode = 0x4800;
constexpr std::uint16_t kKeyDownCode = 0x5000;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// An extended key arrives as a 0 followed by its code, which goes into the high byte: Up gives 0,
// 0x48 and returns 0x4800. Values below 256 are therefore plain characters.
std::uint16_t GetKeyCode() {
  auto ch = static_cast<std::uint8_t>(ReadKey());
  if (ch != 0) return ch;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(ReadKey()) << 8);
}

int HotKeyIndex(std::string_view hot_keys, char ch) {
  std::size_t p = hot_keys.find(Upper(ch));
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

void XorCell(int x, int y, std::uint8_t mask) {
  // Cursor move, read and write are one step: nothing may move the cursor between them.
  InterruptsOff off(InterruptLock());
  GotoXY(x, y);
  std::uint8_t ch, attr;
  ReadCharAttr(ch, attr);
  WriteCharAttr(ch, static_cast<std::uint8_t>(attr ^ mask), 1);
}

void XorBar(int x, int y, int count, std::uint8_t mask) {
  for (int i = 0; i < count; ++i) XorCell(x + i, y, mask);
}

void WriteAt(int x, int y, std::string_view text) {
  PutText(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), text, TextAttr());
}

std::uint8_t PickMenu(std::int8_t x1, std::int8_t y1, std::int8_t x2, std::int8_t y2,
                      std::int8_t initial, std::uint8_t mask, std::string_view hot_keys) {
  PString<255> keys = hot_keys;
  CursorHide();
  const int width = x2 - x1;
  const int last = y2 - y1;
  int current = initial < 0 ? 0 : initial;
  // Row where the bar really stands. Esc puts initial back into current, so the final XorBar needs
  // this to remove the bar from the right row.
  int shown = current;
  XorBar(x1, y1 + current, width, mask);
  std::uint16_t key;
  do {
    key = GetKeyCode();
    if (key < 256) {
      int p = HotKeyIndex(keys.view(), static_cast<char>(key));
      if (p > 0) {
        XorBar(x1, y1 + current, width, mask);
        current = p - 1;
        XorBar(x1, y1 + current, width, mask);
      }
    } else {
      XorBar(x1, y1 + current, width, mask);
      if (key == kKeyUpCode && current > 0) {
        --current;
      } else if (key == kKeyDownCode && current < last) {
        ++current;
      }
      XorBar(x1, y1 + current, width, mask);
    }
    shown = current;
    // Esc hands back initial unclamped: -1 started the bar on row 0 but returns as 255.
    if (key == kKeyEsc) current = initial;
  } while (key != kKeyEsc && key != kKeyEnter);
  XorBar(x1, y1 + shown, width, mask);
  CursorShow();
  return static_cast<std::uint8_t>(current);
}

char MessageBox(std::string_view text) {
  std::uint8_t attr = TextAttr();
  // Half the popup's width: 20 characters give 21 / 2 + 3 = 13, so columns 27 to 53. The limit of
  // 39 keeps the popup within columns 1 to 79.
  int w = (static_cast<int>(text.size()) + 1) / 2 + 3;
  if (w > 39) w = 39;
  OpenPopup(40 - w, 12, 40 + w, 14, "Message", 79, 78);
  SetTextBackground(4);
  SetTextColor(15);
  ClearWindow();
  WriteAt(3, 1, text);
  char ch = ReadKey();
  ClosePopup();
  SetTextAttr(attr);
  return ch;
}
