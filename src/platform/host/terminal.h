// Stand-in for the host terminal while the real one is written on its own
// branch: it only takes the tty (raw mode, alternate screen) and gives it back,
// with the interface the program's entry uses. The real terminal replaces it.
#pragma once

#include <termios.h>

#include <string>

namespace platform::host {

class Terminal {
 public:
  ~Terminal() { Stop(); }
  // Takes /dev/tty; false with Error when there is none.
  bool Start(std::string& error);
  // Gives the terminal back as it was; idempotent.
  void Stop();
  // Stop for crash handlers: write() and tcsetattr() only.
  void EmergencyRestore();
  void Suspend();
  void Resume();
  void NotifyResize() {}
  bool MouseReporting() const { return false; }

 private:
  int fd_ = -1;
  bool active_ = false;
  termios saved_{};
};

}  // namespace platform::host
