// The host terminal: tty modes, the input and render threads, and giving the
// terminal back on every way out.
#include "platform/host/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/host/terminal/terminal_input.h"
#include "platform/machine.h"
#include "platform/mouse_driver.h"
#include "platform/video.h"

namespace platform::host {

namespace {

// Alternate screen, no auto-wrap (the last column never scrolls), cursor
// hidden, mouse reports of presses, drags and motion in the SGR form (the
// older modes first: a terminal keeps the last one it knows).
constexpr std::string_view kEnter =
    "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr std::string_view kLeaveMouse = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
// Cleared first for terminals without an alternate screen (the Linux console).
constexpr std::string_view kLeaveScreen = "\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view kLeaveCursorStyle = "\x1b[0 q";
constexpr std::string_view kLeaveModes = "\x1b[?7h\x1b[?25h\x1b[?1049l";

constexpr std::uint8_t kEscKey = 27;
constexpr std::int64_t kFrameIntervalNs = 1'000'000'000 / 60;
// Start, Stop and Suspend give up on a terminal that takes no output for this long.
constexpr int kControlWriteTimeoutMs = 1000;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Drain(int fd) {
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

void ClosePipe(int (&p)[2]) {
  for (int& fd : p) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace

bool TruecolorFromEnv(const char* colorterm) {
  if (colorterm == nullptr) return false;
  std::string_view v = colorterm;
  return v == "truecolor" || v == "24bit";
}

Terminal::Terminal(TerminalOptions options) : options_(std::move(options)) {
  const char* term = std::getenv("TERM");
  std::string_view term_name = term ? term : "";
  render_options_.truecolor =
      options_.truecolor >= 0 ? options_.truecolor != 0 : TruecolorFromEnv(std::getenv("COLORTERM"));
  render_options_.cursor_style =
      options_.cursor_style >= 0 ? options_.cursor_style != 0 : term_name.substr(0, 5) != "linux";
  mouse_reporting_ = !term_name.empty() && term_name != "dumb";

  std::string leave;
  leave += kLeaveMouse;
  leave += kLeaveScreen;
  if (render_options_.cursor_style) leave += kLeaveCursorStyle;
  leave += kLeaveModes;
  leave_length_ = std::min(leave.size(), sizeof leave_);
  std::memcpy(leave_, leave.data(), leave_length_);
}

Terminal::~Terminal() { Stop(); }

bool Terminal::Start(std::string& error) {
  if (started_) return true;
  fd_ = open(options_.tty_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open " + options_.tty_path + ": " + std::strerror(errno);
    return false;
  }
  auto fail = [&](const std::string& what) {
    error = options_.tty_path + ": " + what + ": " + std::strerror(errno);
    close(fd_);
    fd_ = -1;
    ClosePipe(input_wake_);
    ClosePipe(render_wake_);
    return false;
  };
  if (!isatty(fd_)) return fail("not a terminal");
  if (tcgetattr(fd_, &saved_) != 0) return fail("cannot read the terminal modes");
  if (pipe2(input_wake_, O_NONBLOCK | O_CLOEXEC) != 0 || pipe2(render_wake_, O_NONBLOCK | O_CLOEXEC) != 0)
    return fail("cannot make a wake pipe");
  if (!SetRawMode()) return fail("cannot set raw mode");
  active_ = true;
  ReadSize();
  WriteAll(kEnter.data(), kEnter.size(), false);

  stop_ = false;
  suspended_ = false;
  full_redraw_ = true;
  started_ = true;
  input_thread_ = std::thread([this] { InputLoop(); });
  render_thread_ = std::thread([this] { RenderLoop(); });
  pthread_setname_np(input_thread_.native_handle(), "term-input");
  pthread_setname_np(render_thread_.native_handle(), "term-render");
  SetVideoListener(&Terminal::VideoChanged, this);
  return true;
}

void Terminal::Stop() {
  if (!started_) return;
  SetVideoListener(nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(pause_mutex_);
    stop_ = true;
  }
  pause_cv_.notify_all();
  Wake(input_wake_[1]);
  Wake(render_wake_[1]);
  input_thread_.join();
  render_thread_.join();
  if (active_.exchange(false)) {
    WriteAll(leave_, leave_length_, false);
    tcsetattr(fd_, TCSANOW, &saved_);
  }
  close(fd_);
  fd_ = -1;
  ClosePipe(input_wake_);
  ClosePipe(render_wake_);
  started_ = false;
  SetScreenShown(true);  // no notice of ours stands any more
}

void Terminal::EmergencyRestore() {
  if (!active_.exchange(false)) return;
  ssize_t ignored = write(fd_, leave_, leave_length_);
  (void)ignored;
  tcsetattr(fd_, TCSANOW, &saved_);
}

void Terminal::Suspend() {
  if (!started_) return;
  {
    std::unique_lock<std::mutex> lock(pause_mutex_);
    suspended_ = true;
    Wake(render_wake_[1]);
    Wake(input_wake_[1]);
    // A frame being written is cut short by the wake; the next one is whole.
    pause_cv_.wait_for(lock, std::chrono::milliseconds(kControlWriteTimeoutMs), [&] { return render_idle_; });
  }
  if (active_.exchange(false)) {
    WriteAll(leave_, leave_length_, false);
    tcsetattr(fd_, TCSANOW, &saved_);
  }
}

void Terminal::Resume() {
  if (!started_) return;
  {
    std::lock_guard<std::mutex> lock(pause_mutex_);
    if (SetRawMode()) {
      active_ = true;
      WriteAll(kEnter.data(), kEnter.size(), false);
    }
    resized_ = true;  // the size may have changed while stopped
    full_redraw_ = true;
    suspended_ = false;
  }
  pause_cv_.notify_all();
  Wake(render_wake_[1]);
  Wake(input_wake_[1]);
}

void Terminal::NotifyResize() {
  resized_.store(true);
  Wake(render_wake_[1]);
}

TerminalSize Terminal::Size() const { return TerminalSize{columns_.load(), rows_.load()}; }

TerminalStats Terminal::Stats() const {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  return stats_;
}

// With the interrupt lock held: one wake per frame wanted, however many
// changes make it.
void Terminal::VideoChanged(void* context) {
  auto* t = static_cast<Terminal*>(context);
  if (!t->frame_wanted_.exchange(true)) Wake(t->render_wake_[1]);
}

void Terminal::Wake(int fd) {
  if (fd < 0) return;
  const char b = 1;
  ssize_t ignored = write(fd, &b, 1);  // a full pipe already wakes the reader
  (void)ignored;
}

bool Terminal::SetRawMode() {
  termios raw = saved_;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;  // Ctrl-Z stays job control
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // Ctrl-C is a key (0x03), so that it asks before it ends; SIGINT from
  // outside still ends the station.
  raw.c_cc[VINTR] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;  // Ctrl-\ would dump core without restoring anything
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return tcsetattr(fd_, TCSANOW, &raw) == 0;
}

void Terminal::ReadSize() {
  winsize ws{};
  // A terminal that does not know its size (0 x 0) is taken for 80 x 25.
  if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    columns_ = ws.ws_col;
    rows_ = ws.ws_row;
  }
  SetScreenShown(columns_ >= kScreenColumns && rows_ >= kScreenRows);
}

std::size_t Terminal::WriteAll(const char* data, std::size_t size, bool interruptible) {
  std::size_t done = 0;
  const std::int64_t give_up_ns = NowNs() + std::int64_t{kControlWriteTimeoutMs} * 1'000'000;
  while (done < size) {
    ssize_t n = write(fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return done;  // the terminal is gone
    // The terminal is not reading: wait for room, but stay stoppable.
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {render_wake_[0], POLLIN, 0}};
    int timeout_ms = -1;
    if (!interruptible) {
      const std::int64_t left_ns = give_up_ns - NowNs();
      if (left_ns <= 0) return done;
      timeout_ms = static_cast<int>(left_ns / 1'000'000) + 1;
    }
    int r = poll(fds, interruptible ? 2 : 1, timeout_ms);
    if (r < 0 && errno != EINTR) return done;
    if (interruptible && (fds[1].revents & POLLIN)) {
      Drain(render_wake_[0]);
      if (stop_ || suspended_) return done;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return done;
  }
  return done;
}

bool Terminal::WaitWhileSuspended() {
  std::unique_lock<std::mutex> lock(pause_mutex_);
  pause_cv_.wait(lock, [&] { return !suspended_ || stop_; });
  return !stop_;
}

void Terminal::InputLoop() {
  TerminalInput decoder;
  std::vector<InputEvent> events;
  char buf[4096];
  bool tty_gone = false;
  auto now_ms = [] { return NowNs() / 1'000'000; };
  while (!stop_) {
    if (suspended_) {
      if (!WaitWhileSuspended()) break;
      continue;
    }
    pollfd fds[2] = {{input_wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    const std::int64_t wait_ms = tty_gone ? -1 : decoder.MillisecondsToTimeout(now_ms());
    int r = poll(fds, tty_gone ? 1 : 2, static_cast<int>(wait_ms));
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) Drain(input_wake_[0]);
    if (stop_ || suspended_) continue;
    events.clear();
    if (!tty_gone && (fds[1].revents & POLLIN)) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        decoder.Feed(std::string_view(buf, static_cast<std::size_t>(n)), now_ms(), events);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        tty_gone = true;  // hung up: the program hears of it by SIGHUP
      }
    } else if (!tty_gone && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
      tty_gone = true;
    } else {
      decoder.Timeout(now_ms(), events);
    }
    Deliver(events);
    // A lone ESC at the end of what arrived: while the station sends it stops
    // at once (behind the keys before it), not after the wait that tells it
    // from a sequence.
    if (decoder.LoneEscPending() && SendingText()) {
      StopSendingAhead();
      decoder.SpendPendingEsc();
    }
  }
}

// A read's events go in under the interrupt lock a few dozen at a time: key by
// key, a paste would wait on the lock against the foreground for every key
// and the terminal would be read far slower than it delivers (and a stop
// behind the paste read that late).
void Terminal::Deliver(const std::vector<InputEvent>& events) {
  constexpr std::size_t kBatch = 64;
  const TerminalSize size = Size();
  const bool screen_shown = size.columns >= kScreenColumns && size.rows >= kScreenRows;
  for (std::size_t from = 0; from < events.size(); from += kBatch) {
    InterruptsOff off(InterruptLock());
    for (std::size_t i = from; i < events.size() && i < from + kBatch; ++i) {
      const InputEvent& e = events[i];
      if (e.kind == InputEvent::Kind::kKey) {
        const bool esc = e.ch == kEscKey && e.scan == 0;
        // Esc while the station sends overtakes every key still waiting.
        if (esc && SendingText()) {
          StopSendingAhead();
        } else if (screen_shown) {
          PushKey(e.ch, e.scan);
        } else if (esc) {
          // Behind the too-small notice the operator cannot see what a key
          // would do: it is dropped, as the notice says. Only stopping is
          // safe blind: Esc stops sending (and nothing else).
          RequestStopSending();
        }
        continue;
      }
      // A cell there means nothing either: a press counts as off the mouse
      // ranges, so the right button stops sending and opens no view.
      if (screen_shown) {
        FeedMouse(std::min(e.column, kScreenColumns - 1), std::min(e.row, kScreenRows - 1), e.buttons);
      } else {
        FeedMouseUnseen(e.buttons);
      }
    }
  }
}

void Terminal::RenderLoop() {
  RenderFrame frame;
  std::string out;
  out.reserve(32 * 1024);
  std::uint64_t shown_generation = 0;
  bool first = true;
  std::int64_t next_frame_ns = 0;
  while (!stop_) {
    if (suspended_) {
      if (!WaitWhileSuspended()) break;
      continue;
    }
    // Asleep until the screen changes; then at most one frame a frame time.
    const std::int64_t before_ns = NowNs();
    const bool wanted = frame_wanted_ || resized_ || full_redraw_ || first;
    int wait_ms = -1;
    if (wanted) wait_ms = before_ns < next_frame_ns ? static_cast<int>((next_frame_ns - before_ns) / 1'000'000) + 1 : 0;
    pollfd wake = {render_wake_[0], POLLIN, 0};
    if (poll(&wake, 1, wait_ms) > 0) Drain(render_wake_[0]);
    if (stop_ || suspended_) continue;
    const std::int64_t now_ns = NowNs();
    if (now_ns < next_frame_ns) continue;
    frame_wanted_ = false;  // before the copy: a change after it wakes us again

    const bool resized = resized_.exchange(false);
    if (resized) ReadSize();
    const bool full = full_redraw_.exchange(false) || first;
    if (!resized && !full && VideoGeneration() == shown_generation) continue;
    {
      std::lock_guard<std::mutex> lock(pause_mutex_);
      if (suspended_ || stop_) {
        if (full) full_redraw_ = true;
        continue;
      }
      render_idle_ = false;
    }

    std::uint64_t generation;
    {
      InterruptsOff off(InterruptLock());
      if (const std::uint8_t* cells = ActiveVideoMemory()) std::memcpy(frame.cells, cells, kScreenBytes);
      const ConsoleState console = SaveConsole();
      frame.cursor_x = console.cursor_x;
      frame.cursor_y = console.cursor_y;
      frame.cursor_shown = CursorVisible();
      frame.pointer_shown = MousePointerShown(frame.pointer_column, frame.pointer_row);
      generation = VideoGeneration();
    }

    if (full) renderer_.RequestFullRedraw();
    out.clear();
    renderer_.Render(frame, Size(), render_options_, out);
    const std::size_t written = out.empty() ? 0 : WriteAll(out.data(), out.size(), true);
    // A frame cut short leaves the terminal unknown: the next one repaints.
    if (written < out.size()) full_redraw_ = true;
    {
      std::lock_guard<std::mutex> lock(stats_mutex_);
      stats_.bytes_written += written;
      if (written > 0) ++stats_.frames;
      stats_.last_frame_generation = generation;
      stats_.last_frame_ns = NowNs();
    }
    shown_generation = generation;
    first = false;
    next_frame_ns = now_ns + kFrameIntervalNs;
    {
      std::lock_guard<std::mutex> lock(pause_mutex_);
      render_idle_ = true;
    }
    pause_cv_.notify_all();
  }
}

}  // namespace platform::host
