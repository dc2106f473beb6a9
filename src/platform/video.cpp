// Video memory at 0xB800 (0xB000 in mode 7) and the video BIOS services 1, 8, 9.
#include "platform/video.h"

#include "platform/machine_state.h"

namespace platform {

namespace {
constexpr std::uint8_t kCursorHiddenBit = 0x20;
}

// The mode byte is read again on each call, so a pointer fetched before a mode change still refers
// to the old segment's cells.
std::uint16_t VideoSegment() { return BiosByte(kBiosVideoMode) == 7 ? 0xB000 : 0xB800; }

std::uint8_t* VideoMemory(std::uint16_t segment) {
  Machine& m = TheMachine();
  if (segment == 0xB800) return m.colour_video;
  if (segment == 0xB000) return m.mono_video;
  return nullptr;
}

// Not null, because VideoSegment yields only the two segments VideoMemory knows.
std::uint8_t* ActiveVideoMemory() { return VideoMemory(VideoSegment()); }
std::uint8_t* ScreenCells() { return ActiveVideoMemory(); }

void SetCursorShape(std::uint8_t start, std::uint8_t end) {
  InterruptsOff off(InterruptLock());
  Machine& m = TheMachine();
  m.cursor_start = start;
  m.cursor_end = end;
  VideoTouched(m);
}
std::uint8_t CursorStart() { return TheMachine().cursor_start; }
std::uint8_t CursorEnd() { return TheMachine().cursor_end; }
bool CursorVisible() { return (TheMachine().cursor_start & kCursorHiddenBit) == 0; }

void ReadCharAttr(std::uint8_t& ch, std::uint8_t& attr) {
  InterruptsOff off(InterruptLock());
  Machine& m = TheMachine();
  // The cursor counts from 1 and a cell takes two bytes: column 3, row 2 gives (80 + 2) * 2 = 164,
  // with the attribute at 165.
  int offset = ((m.console.cursor_y - 1) * kScreenColumns + (m.console.cursor_x - 1)) * 2;
  ch = ScreenCells()[offset];
  attr = ScreenCells()[offset + 1];
}

void WriteCharAttr(std::uint8_t ch, std::uint8_t attr, std::uint16_t count) {
  InterruptsOff off(InterruptLock());
  Machine& m = TheMachine();
  // Counted in cells, so the loop can stop at the screen's end: from column 79 of row 25, cell
  // 1998, a count of 5 writes two cells.
  int cell = (m.console.cursor_y - 1) * kScreenColumns + (m.console.cursor_x - 1);
  // Like the BIOS: the run continues on the following rows, the cursor stays.
  for (std::uint16_t i = 0; i < count && cell < kScreenColumns * kScreenRows; ++i, ++cell) {
    ScreenCells()[cell * 2] = ch;
    ScreenCells()[cell * 2 + 1] = attr;
  }
  VideoTouched(m);
}

std::uint64_t VideoGeneration() {
  InterruptsOff off(InterruptLock());
  return TheMachine().video_generation;
}
// Both fields change under one lock, so a change signalled under it cannot pair the new listener
// with the old context.
void SetVideoListener(void (*listener)(void*), void* context) {
  InterruptsOff off(InterruptLock());
  TheMachine().video_listener = listener;
  TheMachine().video_listener_context = context;
}

// Storing through a VideoMemory pointer signals nothing by itself; this call does.
void MarkVideoChanged() {
  InterruptsOff off(InterruptLock());
  VideoTouched(TheMachine());
}

void SetScreenShown(bool shown) {
  Machine& m = TheMachine();
  if (m.screen_shown.exchange(shown) == shown) return;
  TickInputChanged();  // the paddle keys only where the screen is seen
  // Under the lock, so that a wait that found it hidden is already waiting.
  InterruptsOff off(InterruptLock());
  m.key_arrived.notify_all();
}

bool ScreenShown() { return TheMachine().screen_shown.load(); }

}  // namespace platform
