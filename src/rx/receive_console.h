// The receive windows of the main screen and the guard that keeps the
// foreground's console state whole across the tick's receive work.
#pragma once

#include "platform/console.h"

struct ScreenWindow {
  int x1, y1, x2, y2;  // absolute corners
};

constexpr ScreenWindow InputWindow{4, 2, 76, 3};
constexpr ScreenWindow CorrectedWindow{4, 6, 76, 7};
constexpr ScreenWindow TextWindow{4, 10, 45, 17};
constexpr ScreenWindow StatusWindow{4, 24, 78, 24};

inline void MakeCurrent(const ScreenWindow& w) { platform::SetWindow(w.x1, w.y1, w.x2, w.y2); }

// The tick may fall between a foreground SetWindow/SetTextColor and the write
// that follows it; the receive work hands the console back exactly as it found
// it, so that write still lands where and how the foreground meant it.
class ReceiveConsoleGuard {
 public:
  ReceiveConsoleGuard() : saved_(platform::SaveConsole()) {}
  ~ReceiveConsoleGuard() { platform::RestoreConsole(saved_); }
  ReceiveConsoleGuard(const ReceiveConsoleGuard&) = delete;
  ReceiveConsoleGuard& operator=(const ReceiveConsoleGuard&) = delete;

 private:
  platform::ConsoleState saved_;
};
