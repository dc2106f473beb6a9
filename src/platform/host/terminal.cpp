// Stand-in for the host terminal: raw mode and the alternate screen, restored
// on every way out.
#include "platform/host/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::host {

namespace {

constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l";
// Undoes kEnter in reverse order: the cursor is shown again, then the alternate screen is left.
constexpr char kLeave[] = "\x1b[?25h\x1b[?1049l";

}  // namespace

bool Terminal::Start(std::string& error) {
  // The descriptor outlives Stop, so a later Start or Resume uses it again.
  if (fd_ < 0) fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0 || tcgetattr(fd_, &saved_) < 0) {
    error = std::string("no terminal: ") + std::strerror(errno);
    return false;
  }
  Resume();
  return true;
}

void Terminal::Resume() {
  if (fd_ < 0 || active_) return;
  // Raw mode is set on a copy, because saved_ must keep the modes that EmergencyRestore puts back.
  termios raw = saved_;
  cfmakeraw(&raw);
  tcsetattr(fd_, TCSAFLUSH, &raw);
  [[maybe_unused]] ssize_t n = write(fd_, kEnter, sizeof kEnter - 1);
  active_ = true;
}

void Terminal::Suspend() { Stop(); }

void Terminal::Stop() {
  if (fd_ < 0 || !active_) return;
  EmergencyRestore();
}

// Unlike Stop, does not test active_: with the tty open, it writes kLeave even when already
// restored.
void Terminal::EmergencyRestore() {
  if (fd_ < 0) return;
  [[maybe_unused]] ssize_t n = write(fd_, kLeave, sizeof kLeave - 1);
  // TCSAFLUSH waits for kLeave to go out and drops unread input, so leftover keys do not reach the
  // next reader.
  tcsetattr(fd_, TCSAFLUSH, &saved_);
  active_ = false;
}

}  // namespace platform::host
