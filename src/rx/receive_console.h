// The guard that keeps the foreground's console state whole across the
// tick's receive work.
#pragma once

#include "core/main_screen.h"
#include "platform/console.h"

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
