// The text console over video memory: window, cursor, attribute, wrapping and
// scrolling, and the keyboard buffer behind it.
#include "platform/console.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/machine_state.h"
#include "platform/video.h"

namespace platform {

namespace {

ConsoleState& Con() { return TheMachine().console; }

// A cell is two bytes, the glyph and then its attribute, addressed by absolute 1-based column and
// row. With 80 columns, Cell(3, 2) is (1 * 80 + 2) * 2 = 164 bytes in. Nothing is range-checked
// here; SetWindow and GotoXY keep the coordinates on the screen.
std::uint8_t* Cell(int x, int y) { return ScreenCells() + ((y - 1) * kScreenColumns + (x - 1)) * 2; }

void ScrollWindowUp() {
  ConsoleState& c = Con();
  int width = c.x2 - c.x1 + 1;
  // Copying from the top row down reads each row before it is overwritten. A one-row window skips
  // this loop and is only blanked.
  for (int y = c.y1; y < c.y2; ++y) std::memmove(Cell(c.x1, y), Cell(c.x1, y + 1), width * 2);
  for (int x = c.x1; x <= c.x2; ++x) {
    Cell(x, c.y2)[0] = ' ';
    Cell(x, c.y2)[1] = c.attr;
  }
}

bool InTappedRegion(const Machine& m) {
  const ConsoleState& c = m.console;
  // All four corners must match, so a smaller window inside the region is not heard.
  return m.row_tap && c.x1 == m.tap_x1 && c.y1 == m.tap_y1 && c.x2 == m.tap_x2 && c.y2 == m.tap_y2;
}

// The tap hears of the open row, as written into, without trailing blanks.
void RowLeft() {
  Machine& m = TheMachine();
  if (m.tap_open_row == 0) return;
  int n = m.tap_x2 - m.tap_x1 + 1;
  while (n > 0 && m.tap_row[n - 1] == ' ') --n;
  std::string_view row(m.tap_row, static_cast<std::size_t>(n));
  // Closed before the callback, so that the same row is not reported twice. The text still points
  // into tap_row, which the next opened row overwrites.
  m.tap_open_row = 0;
  m.row_tap(m.row_tap_context, row);
}

// Kept as written rather than read off the screen, where a popup may lie.
void TapGlyph(char ch) {
  Machine& m = TheMachine();
  const ConsoleState& c = m.console;
  // GotoXY reports nothing itself, so a jump to another row shows up here, and the old row must go
  // out before the buffer is reused.
  if (m.tap_open_row != 0 && m.tap_open_row != c.cursor_y) RowLeft();
  if (m.tap_open_row == 0) {
    // Columns that the writing skips come out as blanks.
    std::memset(m.tap_row, ' ', sizeof m.tap_row);
    m.tap_open_row = c.cursor_y;
  }
  m.tap_row[c.cursor_x - c.x1] = ch;
}

void NewLine() {
  ConsoleState& c = Con();
  if (InTappedRegion(TheMachine())) RowLeft();
  c.cursor_x = c.x1;
  if (c.cursor_y < c.y2) {
    ++c.cursor_y;
  } else {
    ScrollWindowUp();
  }
}

void PutGlyph(char ch) {
  ConsoleState& c = Con();
  // The tap comes before the cursor advances, because it files the glyph under the cursor's
  // column, and before a wrap, which reports the finished row.
  if (InTappedRegion(TheMachine())) TapGlyph(ch);
  std::uint8_t* cell = Cell(c.cursor_x, c.cursor_y);
  cell[0] = static_cast<std::uint8_t>(ch);
  cell[1] = c.attr;
  // The wrap comes as soon as the last column is filled, not with the next glyph, so filling the
  // bottom right cell scrolls the window at once.
  if (c.cursor_x < c.x2) {
    ++c.cursor_x;
  } else {
    NewLine();
  }
}

// A hidden cursor may move without a new frame; the receive work moves it
// on every sample.
void CursorMoved() {
  if (CursorVisible()) VideoTouched(TheMachine());
}

}  // namespace

void ConsoleStart() {
  InterruptsOff off(InterruptLock());
  Machine& m = TheMachine();
  ConsoleState& c = m.console;
  int cx = c.cursor_x, cy = c.cursor_y;
  c.x1 = 1, c.y1 = 1, c.x2 = kScreenColumns, c.y2 = kScreenRows;
  c.cursor_x = static_cast<std::uint8_t>(cx);
  c.cursor_y = static_cast<std::uint8_t>(cy);
  c.attr = Cell(cx, cy)[1];
  std::uint8_t mode = BiosByte(kBiosVideoMode);
  m.retrace_wait = mode <= 3 && !VideoAdapterAnswersFontQuery();
}

void SetWindow(int x1, int y1, int x2, int y2) {
  // Tested as int, before the narrowing to bytes could turn 300 into 44.
  if (x1 < 1 || y1 < 1 || x2 > kScreenColumns || y2 > kScreenRows || x1 > x2 || y1 > y2) return;
  InterruptsOff off(InterruptLock());
  ConsoleState& c = Con();
  c.x1 = static_cast<std::uint8_t>(x1);
  c.y1 = static_cast<std::uint8_t>(y1);
  c.x2 = static_cast<std::uint8_t>(x2);
  c.y2 = static_cast<std::uint8_t>(y2);
  c.cursor_x = c.x1;
  c.cursor_y = c.y1;
  CursorMoved();
}

void GetWindow(int& x1, int& y1, int& x2, int& y2) {
  InterruptsOff off(InterruptLock());
  const ConsoleState& c = Con();
  x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
}

void GotoXY(int x, int y) {
  InterruptsOff off(InterruptLock());
  ConsoleState& c = Con();
  // The limits are the window's own size: with columns 50 to 74, x = 6 lands on column 55 and x =
  // 26 is ignored.
  if (x < 1 || y < 1 || x > c.x2 - c.x1 + 1 || y > c.y2 - c.y1 + 1) return;
  c.cursor_x = static_cast<std::uint8_t>(c.x1 + x - 1);
  c.cursor_y = static_cast<std::uint8_t>(c.y1 + y - 1);
  CursorMoved();
}

int WhereX() {
  InterruptsOff off(InterruptLock());
  return Con().cursor_x - Con().x1 + 1;
}
int WhereY() {
  InterruptsOff off(InterruptLock());
  return Con().cursor_y - Con().y1 + 1;
}

void SetTextColor(int colour) {
  InterruptsOff off(InterruptLock());
  ConsoleState& c = Con();
  std::uint8_t blink = colour > 15 ? 0x80 : 0x00;
  // The background bits stay and blink is set afresh: on background 1, colour 31 gives 0x10 | 0x0F
  // | 0x80 = 0x9F, and a later 15 gives 0x1F.
  c.attr = static_cast<std::uint8_t>((c.attr & 0x70) | (colour & 0x0F) | blink);
}

void SetTextBackground(int colour) {
  InterruptsOff off(InterruptLock());
  ConsoleState& c = Con();
  // Keeps blink and foreground: attribute 0x0F with colour 4 becomes 0x4F.
  c.attr = static_cast<std::uint8_t>((c.attr & 0x8F) | ((colour & 0x07) << 4));
}

std::uint8_t TextAttr() {
  InterruptsOff off(InterruptLock());
  return Con().attr;
}
void SetTextAttr(std::uint8_t attr) {
  InterruptsOff off(InterruptLock());
  Con().attr = attr;
}

void ClearWindow() {
  InterruptsOff off(InterruptLock());
  ConsoleState& c = Con();
  // The open row is reported before the window is blanked, as a clear also ends it.
  if (InTappedRegion(TheMachine())) RowLeft();
  for (int y = c.y1; y <= c.y2; ++y)
    for (int x = c.x1; x <= c.x2; ++x) {
      Cell(x, y)[0] = ' ';
      Cell(x, y)[1] = c.attr;
    }
  c.cursor_x = c.x1;
  c.cursor_y = c.y1;
  VideoTouched(TheMachine());
}

void WriteChar(char ch) {
  InterruptsOff off(InterruptLock());
  PutGlyph(ch);
  VideoTouched(TheMachine());
}

void WriteText(std::string_view text) {
  InterruptsOff off(InterruptLock());
  for (char ch : text) PutGlyph(ch);
  VideoTouched(TheMachine());
}

void WriteNumber(long value, int width) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%ld", value);
  InterruptsOff off(InterruptLock());
  // The sign counts towards the width: -42 in 5 columns gets two blanks. Padding and digits go out
  // under one lock, so no other writer comes between them.
  for (int i = n; i < width; ++i) PutGlyph(' ');
  for (int i = 0; i < n; ++i) PutGlyph(digits[i]);
  VideoTouched(TheMachine());
}

void WriteLineEnd() {
  InterruptsOff off(InterruptLock());
  NewLine();
  VideoTouched(TheMachine());
}

void SetRowTap(int x1, int y1, int x2, int y2, RowTap tap, void* context) {
  InterruptsOff off(InterruptLock());
  Machine& m = TheMachine();
  m.row_tap = tap;
  m.row_tap_context = context;
  m.tap_x1 = static_cast<std::uint8_t>(x1), m.tap_y1 = static_cast<std::uint8_t>(y1);
  m.tap_x2 = static_cast<std::uint8_t>(x2), m.tap_y2 = static_cast<std::uint8_t>(y2);
  // A row still open for the previous tap is dropped unreported.
  m.tap_open_row = 0;
}

void EndTappedRow() {
  InterruptsOff off(InterruptLock());
  // Works whichever window is current, unlike the reports made while writing.
  if (TheMachine().row_tap) RowLeft();
}

ConsoleState SaveConsole() {
  InterruptsOff off(InterruptLock());
  return Con();
}

void RestoreConsole(const ConsoleState& state) {
  InterruptsOff off(InterruptLock());
  // Compared before the state is overwritten, so that a restore that leaves the cursor in place
  // asks for no new frame.
  bool moved = Con().cursor_x != state.cursor_x || Con().cursor_y != state.cursor_y;
  Con() = state;
  if (moved) CursorMoved();
}

bool RetraceWait() { return TheMachine().retrace_wait; }

bool KeyPressed() {
  InterruptsOff off(InterruptLock());
  Machine& m = TheMachine();
  // Polled before the test, so a key that has arrived by the time the hook returns counts in this
  // answer. Unlike the wait hook, it runs with the lock held.
  if (m.key_poll_hook) m.key_poll_hook(m.key_wait_context);
  return m.has_pending_scan || m.key_count > 0;
}

void PushKey(std::uint8_t ch, std::uint8_t scan) {
  {
    InterruptsOff off(InterruptLock());
    Machine& m = TheMachine();
    // Once keys are held in type_ahead, new ones must queue behind them, or they would be read out
    // of order.
    if (m.key_count < Machine::kKeyboardSize && m.ahead_count == 0) {
      // The ring wraps: with 16 places, head 14 and count 3, the key goes to place 1.
      m.keys[(m.key_head + m.key_count) % Machine::kKeyboardSize] = KeyEvent{ch, scan};
      ++m.key_count;
    } else if (m.ahead_count < Machine::kTypeAheadSize) {
      m.type_ahead[(m.ahead_head + m.ahead_count) % Machine::kTypeAheadSize] = KeyEvent{ch, scan};
      ++m.ahead_count;
    } else {
      return;
    }
  }
  // Notified after the lock is released, so the woken reader need not wait for this thread to let
  // go of it.
  TheMachine().key_arrived.notify_all();
}

void RequestStopSending() {
  InterruptsOff off(InterruptLock());
  TheMachine().stop_sending_asked = true;
  TickInputChanged();  // taken by the next tick, on its own moment
}

void StopSendingAhead() {
  InterruptsOff off(InterruptLock());
  Machine& m = TheMachine();
  m.stop_sending_asked = true;
  // A key read half (its extended code still to come) is left whole.
  m.key_count = 0;
  // The heads may stay where they are, since an empty ring can start at any place.
  m.ahead_count = 0;
  TickInputChanged();
}

bool TakeStopSendingRequest() {
  InterruptsOff off(InterruptLock());
  // Read and cleared in one step under the lock; several requests made before a take count as one.
  return std::exchange(TheMachine().stop_sending_asked, false);
}

void SetKeyWaitHook(void (*hook)(void*), void (*poll)(void*), void* context) {
  InterruptsOff off(InterruptLock());
  TheMachine().key_wait_hook = hook;
  TheMachine().key_poll_hook = poll;
  TheMachine().key_wait_context = context;
}

void WaitForKey() {
  Machine& m = TheMachine();
  std::unique_lock<InterruptMutex> lock(InterruptLock());
  // Tested again after each wake-up, which may come without a key. type_ahead needs no test, as it
  // fills only behind a full buffer.
  while (!m.has_pending_scan && m.key_count == 0) {
    if (m.key_wait_hook) {
      // Copied under the lock, since SetKeyWaitHook may replace both once it is released.
      auto hook = m.key_wait_hook;
      auto context = m.key_wait_context;
      lock.unlock();
      hook(context);  // runs ticks until the next scripted key, or throws
      lock.lock();
    } else {
      m.key_arrived.wait(lock);
    }
  }
}

char ReadKey() {
  WaitForKey();
  InterruptsOff off(InterruptLock());
  Machine& m = TheMachine();
  // The second half of an extended key comes before any key in the buffer.
  if (m.has_pending_scan) {
    m.has_pending_scan = false;
    return static_cast<char>(m.pending_scan);
  }
  KeyEvent k = m.keys[m.key_head];
  m.key_head = (m.key_head + 1) % Machine::kKeyboardSize;
  --m.key_count;
  if (m.ahead_count > 0) {  // the place just freed takes the oldest key held
    // With 16 places, reading place 0 of a full ring leaves head 1 and count 15, so the held key
    // goes to (1 + 15) % 16 = 0, behind the 15 others.
    m.keys[(m.key_head + m.key_count) % Machine::kKeyboardSize] = m.type_ahead[m.ahead_head];
    m.ahead_head = (m.ahead_head + 1) % Machine::kTypeAheadSize;
    --m.ahead_count;
    ++m.key_count;
  }
  // A key with ch 0 and scan 59 returns 0 now and 59 on the next call.
  if (k.ch == 0) {
    m.pending_scan = k.scan;
    m.has_pending_scan = true;
  }
  return static_cast<char>(k.ch);
}

}  // namespace platform
