// The host terminal: shows the emulated PC's text screen on the controlling
// terminal and feeds its keys and mouse reports to the keyboard and mouse driver.
#pragma once

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host/terminal/terminal_input.h"
#include "platform/host/terminal/terminal_render.h"

namespace platform::host {

struct TerminalOptions {
  // Opened for both directions, so that standard output may be redirected.
  std::string tty_path = "/dev/tty";
  // Where unset, taken from the environment: COLORTERM=truecolor|24bit for
  // 24-bit colour, TERM=linux* for a console without cursor styles.
  int truecolor = -1;
  int cursor_style = -1;
};

// Counters for benchmarks; frame times are on the steady clock.
struct TerminalStats {
  std::uint64_t bytes_written = 0;
  std::uint64_t frames = 0;                 // frames that wrote something
  std::uint64_t last_frame_generation = 0;  // the video generation the last frame showed
  std::int64_t last_frame_ns = 0;            // when its last byte was written
};

// The only piece that does terminal I/O. Start takes the terminal (raw mode,
// alternate screen, mouse reporting, cursor hidden) and runs two threads:
// input decodes the tty's bytes into platform::PushKey / platform::FeedMouse;
// render shows video memory, at most about 60 frames a second and only when
// platform::VideoGeneration() moved or the size changed. Neither holds the
// interrupt lock longer than a copy of the screen, and nothing else ever waits
// for the terminal: a terminal that stops reading stalls only the render thread.
//
// Ctrl-C arrives as the key 0x03 (the station asks before it ends); Ctrl-Z
// stays SIGTSTP for the program to handle; Ctrl-\ and flow control
// (Ctrl-S/Ctrl-Q) are turned off. While the terminal is too small for the
// screen, keys are dropped: the operator cannot see what they would do.
class Terminal {
 public:
  explicit Terminal(TerminalOptions options = {});
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes the terminal. False, with the reason in Error and nothing changed,
  // when there is no terminal (or it cannot be set up).
  bool Start(std::string& error);
  // Stops the threads and gives the terminal back as it was. Idempotent.
  void Stop();
  // For crash handlers: async-signal-safe (write() of a fixed string and
  // tcsetattr() with the saved modes, nothing else). Idempotent.
  void EmergencyRestore();
  // For job control: Suspend gives the terminal back and pauses the threads
  // (SIGTSTP); Resume takes it again and repaints the whole screen (SIGCONT).
  void Suspend();
  void Resume();
  // The terminal's size may have changed (SIGWINCH). Async-signal-safe.
  void NotifyResize();

  // Whether mouse reports can be expected (xterm-like terminals).
  bool MouseReporting() const { return mouse_reporting_; }
  TerminalSize Size() const;
  TerminalStats Stats() const;

 private:
  void InputLoop();
  void Deliver(const std::vector<InputEvent>& events);
  void RenderLoop();
  // Writes Data and returns how much went out: less when the terminal is gone,
  // when stopped or suspended meanwhile (Interruptible), or after a second
  // without room (otherwise).
  std::size_t WriteAll(const char* data, std::size_t size, bool interruptible);
  bool SetRawMode();
  void ReadSize();
  static void Wake(int fd);
  static void VideoChanged(void* context);
  // Blocks the calling thread while the terminal is suspended; false on stop.
  bool WaitWhileSuspended();

  TerminalOptions options_;
  RenderOptions render_options_;
  bool mouse_reporting_ = false;

  int fd_ = -1;
  int input_wake_[2] = {-1, -1};
  int render_wake_[2] = {-1, -1};
  termios saved_{};
  // What gives the terminal back, fixed before Start for EmergencyRestore.
  char leave_[128] = {};
  std::size_t leave_length_ = 0;
  bool started_ = false;             // the threads run
  std::atomic<bool> active_{false};  // the terminal is in our modes (there is something to restore)
  std::atomic<bool> stop_{false};
  std::atomic<bool> suspended_{false};
  std::atomic<bool> resized_{false};
  std::atomic<bool> full_redraw_{true};
  std::atomic<bool> frame_wanted_{false};
  std::atomic<int> columns_{80}, rows_{25};

  std::mutex pause_mutex_;
  std::condition_variable pause_cv_;
  bool render_idle_ = true;  // the render thread is between frames (pause_mutex_)

  TerminalRenderer renderer_;
  std::thread input_thread_, render_thread_;

  mutable std::mutex stats_mutex_;
  TerminalStats stats_;
};

// Whether COLORTERM announces 24-bit colour (null: unset).
bool TruecolorFromEnv(const char* colorterm);

}  // namespace platform::host
