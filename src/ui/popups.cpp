// The popup window stack: framed windows that save the cells they cover and
// give them back on closing. The records come from a fixed pool, because the
// timer tick opens the view popup and the tick must not allocate.
#include "ui/popups.h"

#include "core/pstring.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/video.h"
#include "ui/video_writer.h"

using namespace platform;

namespace {

constexpr int kMaxPopups = 8;
constexpr std::size_t kMaxTitle = 63;

struct PopupWindow {
  PopupWindow* Below = nullptr;
  ConsoleState Saved;  // window, cursor and attribute when it opened
  PString<kMaxTitle> Title;
  std::uint8_t TitleAttr = 0;
  std::uint8_t FrameAttr = 0;
  std::uint8_t SavedScreen[kScreenBytes];
  bool in_use = false;
};

PopupWindow g_pool[kMaxPopups];
PopupWindow* PopupTop = nullptr;

PopupWindow* AllocatePopup() {
  for (PopupWindow& p : g_pool)
    if (!p.in_use) {
      p.in_use = true;
      return &p;
    }
  return nullptr;
}

void WidenWindow() {
  int x1, y1, x2, y2;
  GetWindow(x1, y1, x2, y2);
  ConsoleState c = SaveConsole();  // widening must not move the cursor either
  c.x1 = static_cast<std::uint8_t>(x1 - 1);
  c.y1 = static_cast<std::uint8_t>(y1 - 1);
  c.x2 = static_cast<std::uint8_t>(x2 + 1);
  c.y2 = static_cast<std::uint8_t>(y2 + 1);
  RestoreConsole(c);
}

void RedrawTopFrame(bool active) {
  if (!PopupTop) return;
  WidenWindow();
  if (active) {
    DrawFrame(PopupTop->Title.view(), DoubleFrame, PopupTop->TitleAttr, PopupTop->FrameAttr);
  } else {
    DrawFrame(PopupTop->Title.view(), SingleFrame, PopupTop->FrameAttr, PopupTop->FrameAttr);
  }
}

}  // namespace

void InitPopups() {
  InterruptsOff off(InterruptLock());
  for (PopupWindow& p : g_pool) p.in_use = false;
  PopupTop = nullptr;
}

int PopupDepth() {
  InterruptsOff off(InterruptLock());
  int n = 0;
  for (PopupWindow* p = PopupTop; p; p = p->Below) ++n;
  return n;
}

void OpenPopup(int x1, int y1, int x2, int y2, std::string_view title, std::uint8_t title_attr,
               std::uint8_t frame_attr) {
  // The tick opens popups too: the whole change of the stack is one step against it.
  InterruptsOff off(InterruptLock());
  if (title.size() > kMaxTitle) title = title.substr(0, kMaxTitle);
  PopupWindow* p = AllocatePopup();
  if (!p) return;  // deeper than the station ever nests
  RedrawTopFrame(false);
  p->Below = PopupTop;
  p->Saved = SaveConsole();
  p->Title = title;
  p->TitleAttr = title_attr;
  p->FrameAttr = frame_attr;
  SetWindow(x1, y1, x2, y2);
  SaveWindowRect(p->SavedScreen);
  DrawFrame(p->Title.view(), DoubleFrame, title_attr, frame_attr);
  PopupTop = p;
}

void ClosePopup() {
  InterruptsOff off(InterruptLock());
  if (!PopupTop) return;
  PopupWindow* p = PopupTop;
  WidenWindow();
  RestoreWindowRect(p->SavedScreen);
  RestoreConsole(p->Saved);
  PopupTop = p->Below;
  p->in_use = false;
  RedrawTopFrame(true);
}

void DrawBox(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, int colour) {
  InterruptsOff off(InterruptLock());
  SetTextColor(colour);
  GotoXY(x1, y1);
  WriteChar('\xDA');
  for (int x = x1 + 1; x <= x2 - 1; ++x) WriteChar('\xC4');
  WriteChar('\xBF');
  for (int y = y1 + 1; y <= y2 - 1; ++y) {
    GotoXY(x2, y);
    WriteChar('\xB3');
  }
  GotoXY(x2, y2);
  WriteChar('\xD9');
  GotoXY(x1, y2);
  WriteChar('\xC0');
  for (int x = x1 + 1; x <= x2 - 1; ++x) WriteChar('\xC4');
  for (int y = y1 + 1; y <= y2 - 1; ++y) {
    GotoXY(x1, y);
    WriteChar('\xB3');
  }
}

void CursorHide() { SetCursorShape(0x20, 0x20); }
void CursorShow() { SetCursorShape(6, 7); }

void FlushKeys() {
  while (KeyPressed()) ReadKey();
}
