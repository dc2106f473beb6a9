// Direct writes into video memory relative to the console window: no cursor
// movement, no wrapping, no scrolling. On a CGA each cell waits for a retrace.
#include "ui/video_writer.h"

#include <cstring>

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/video.h"

using namespace platform;

// Text, runs and frames are stored straight into video memory, clipped to the console window, and
// the window's cells can be copied out and back. PutText and PutRun share StoreRun, while both
// rectangle calls share CopyRect. Each path either waits for a retrace per cell or copies with
// interrupts held off, depending on RetraceWait. DrawFrame builds on PutRun and PutText, then
// shrinks the window to the frame's inside.
const FrameSet SingleFrame = {{0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9}};
const FrameSet DoubleFrame = {{0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC}};

namespace {

constexpr std::uint16_t kColourStatus = 0x3DA;
constexpr std::size_t kMaxTitle = 63;

// Takes screen coordinates from 0. A cell is two bytes, character then attribute: with 80 columns,
// column 8 of row 23 lies at (23 * 80 + 8) * 2 = 3696.
std::uint8_t* CellAt(int column0, int row0) {
  int width = BiosWord(kBiosColumns);
  return VideoMemory(VideoSegment()) + (row0 * width + column0) * 2;
}

// One cell stored between two retraces, with interrupts held off meanwhile.
void StoreCellAfterRetrace(std::uint8_t* dest, std::uint8_t ch, std::uint8_t attr) {
  // Lets a retrace already under way run out, so that the second loop catches the start of a new
  // one and the store gets its full length.
  while (PortIn(kColourStatus) & 0x01) {
  }
  // Held off only from here, so interrupts can still run during the first wait, but none can come
  // between the retrace starting and the two stores.
  InterruptsOff off(InterruptLock());
  while (!(PortIn(kColourStatus) & 0x01)) {
  }
  dest[0] = ch;
  dest[1] = attr;
}

// Stores Count cells (from Text, or Count copies of Ch) at window position X, Y.
void StoreRun(std::uint8_t x, std::uint8_t y, const char* text, std::size_t count, std::uint8_t ch,
              std::uint8_t attr) {
  int x1, y1, x2, y2;
  GetWindow(x1, y1, x2, y2);
  int column = x1 + x - 1, row = y1 + y - 1;
  if (x == 0 || y == 0 || column > x2 || row > y2 || count == 0) return;
  // Cells left up to the window's right edge. In a window over columns 10 to 20, x = 9 is column
  // 18 and leaves 3, so a text of 5 is cut to 3.
  std::size_t room = static_cast<std::size_t>(x2 - column + 1);
  if (count > room) count = room;
  std::uint8_t* dest = CellAt(column - 1, row - 1);
  if (RetraceWait()) {
    for (std::size_t i = 0; i < count; ++i)
      StoreCellAfterRetrace(dest + 2 * i, text ? static_cast<std::uint8_t>(text[i]) : ch, attr);
  } else {
    InterruptsOff off(InterruptLock());
    for (std::size_t i = 0; i < count; ++i) {
      dest[2 * i] = text ? static_cast<std::uint8_t>(text[i]) : ch;
      dest[2 * i + 1] = attr;
    }
  }
  MarkVideoChanged();
}

// Copies the window's cells between the screen and Image, in either direction.
void CopyRect(std::uint8_t* image, bool to_screen) {
  int x1, y1, x2, y2;
  GetWindow(x1, y1, x2, y2);
  int width = x2 - x1 + 1;
  for (int row = y1; row <= y2; ++row) {
    std::uint8_t* screen = CellAt(x1 - 1, row - 1);
    // Rows are packed without gaps, so an image fits only a window of the size it was saved from:
    // at width 10, the third row starts at byte 40.
    std::uint8_t* mem = image + (row - y1) * width * 2;
    if (RetraceWait()) {
      for (int i = 0; i < width; ++i) {
        const std::uint8_t* src = to_screen ? mem + 2 * i : screen + 2 * i;
        std::uint8_t ch = src[0], attr = src[1];
        if (to_screen) {
          StoreCellAfterRetrace(screen + 2 * i, ch, attr);
        } else {
          StoreCellAfterRetrace(mem + 2 * i, ch, attr);
        }
      }
    } else {
      InterruptsOff off(InterruptLock());
      if (to_screen) {
        std::memcpy(screen, mem, width * 2);
      } else {
        std::memcpy(mem, screen, width * 2);
      }
    }
  }
  // Saving leaves the screen as it was, so only a restore reports a change.
  if (to_screen) MarkVideoChanged();
}

}  // namespace

void PutText(std::uint8_t x, std::uint8_t y, std::string_view text, std::uint8_t attr) {
  StoreRun(x, y, text.data(), text.size(), 0, attr);
}

void PutRun(std::uint8_t x, std::uint8_t y, std::uint8_t count, std::uint8_t ch, std::uint8_t attr) {
  StoreRun(x, y, nullptr, count, ch, attr);
}

std::uint16_t WindowRectBytes() {
  int x1, y1, x2, y2;
  GetWindow(x1, y1, x2, y2);
  return static_cast<std::uint16_t>((x2 - x1 + 1) * (y2 - y1 + 1) * 2);
}

void SaveWindowRect(std::uint8_t* image) { CopyRect(image, false); }
// Casting const away is sound because CopyRect only reads the image when it copies to the screen.
void RestoreWindowRect(const std::uint8_t* image) { CopyRect(const_cast<std::uint8_t*>(image), true); }

void DrawFrame(std::string_view title, const FrameSet& frame, std::uint8_t title_attr,
               std::uint8_t frame_attr) {
  if (title.size() > kMaxTitle) title = title.substr(0, kMaxTitle);
  int x1, y1, x2, y2;
  GetWindow(x1, y1, x2, y2);
  int width = x2 - x1 + 1, height = y2 - y1 + 1;
  auto w = static_cast<std::uint8_t>(width), h = static_cast<std::uint8_t>(height);
  PutRun(1, 1, 1, frame.ch[0], frame_attr);
  PutRun(2, 1, static_cast<std::uint8_t>(width - 2), frame.ch[1], frame_attr);
  PutRun(w, 1, 1, frame.ch[2], frame_attr);
  if (width >= 2 && title.size() > static_cast<std::size_t>(width - 2)) title = title.substr(0, width - 2);
  // Centres the title on the top edge: 14 characters in a width of 47 start at 33 / 2 + 1 = 17.
  // The cut to width - 2 above keeps both corners visible.
  if (!title.empty())
    PutText(static_cast<std::uint8_t>((width - static_cast<int>(title.size())) / 2 + 1), 1, title, title_attr);
  for (int y = 2; y <= height - 1; ++y) {
    PutRun(1, static_cast<std::uint8_t>(y), 1, frame.ch[3], frame_attr);
    PutRun(w, static_cast<std::uint8_t>(y), 1, frame.ch[4], frame_attr);
  }
  PutRun(1, h, 1, frame.ch[5], frame_attr);
  PutRun(2, h, static_cast<std::uint8_t>(width - 2), frame.ch[6], frame_attr);
  PutRun(w, h, 1, frame.ch[7], frame_attr);
  // Shrinking moves the console cursor to the new top-left; keep it where it was.
  ConsoleState c = SaveConsole();
  // One cell less on each side, so later output stays inside the frame. To redraw or restore the
  // frame itself, the window must first be widened by the same amount.
  c.x1 = static_cast<std::uint8_t>(x1 + 1);
  c.y1 = static_cast<std::uint8_t>(y1 + 1);
  c.x2 = static_cast<std::uint8_t>(x2 - 1);
  c.y2 = static_cast<std::uint8_t>(y2 - 1);
  RestoreConsole(c);
}
