// The host terminal on a pseudo-terminal: modes taken and given back, keys and
// mouse reports reaching the emulated PC, the screen reaching the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/host/terminal/terminal.h"
#include "platform/mouse_driver.h"
#include "platform/sim_machine.h"
#include "platform/video.h"

using namespace platform;
using namespace platform::host;

namespace {

// Waiting for another thread's work, not measuring it: generous on a busy machine.
constexpr auto kPatience = std::chrono::seconds(10);

bool WaitFor(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

MouseRegs MouseState() {
  MouseRegs r;
  r.ax = 3;
  MouseInterrupt(r);
  return r;
}

// The terminal side of the pty, with an emulator that plays what arrives.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    grantpt(master_);
    unlockpt(master_);
    path_ = ptsname(master_);
    SetSize(80, 25);
    // Held open so that the pty never hangs up between terminals.
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    tcgetattr(slave_, &original_);
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Pty() {
    vterm_free(vt_);
    close(slave_);
    close(master_);
  }
  const std::string& path() const { return path_; }
  const termios& original() const { return original_; }
  // Bytes typed that the terminal has not read yet.
  int Unread() const {
    int n = 0;
    ioctl(slave_, FIONREAD, &n);
    return n;
  }
  termios Modes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

  void SetSize(int columns, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &ws);
    if (vt_) vterm_set_size(vt_, rows, columns);
  }
  void Type(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  // Everything the program wrote so far, played into the emulator as well.
  const std::string& Output() {
    char buf[65536];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) {
      output_.append(buf, static_cast<std::size_t>(n));
      vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
    }
    return output_;
  }
  bool WaitOutput(const std::string& piece, std::size_t from = 0) {
    return WaitFor([&] { return Output().find(piece, from) != std::string::npos; });
  }
  std::string Row(int row, int from, int to) {
    Output();
    std::string s;
    for (int c = from; c < to; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row, c}, &cell);
      s += cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0]);
    }
    return s;
  }
  bool WaitRow(int row, int from, const std::string& text) {
    return WaitFor([&] { return Row(row, from, from + static_cast<int>(text.size())) == text; });
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
  termios original_{};
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string output_;
};

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
         a.c_cc[VQUIT] == b.c_cc[VQUIT] && a.c_cc[VINTR] == b.c_cc[VINTR] && a.c_cc[VMIN] == b.c_cc[VMIN];
}

struct TerminalTtyTest : ::testing::Test {
  SimMachine sim;  // first in, last out: the terminal's threads read this machine
  Pty pty;
  Terminal term{TerminalOptions{pty.path(), 0, 1}};
  void SetUp() override {
    ConsoleStart();
    std::string error;
    ASSERT_TRUE(term.Start(error)) << error;
  }
  // Resizes the pty and waits until the terminal knows it.
  void Resize(int columns, int rows) {
    pty.SetSize(columns, rows);
    term.NotifyResize();
    ASSERT_TRUE(WaitFor([&] { return term.Size() == TerminalSize{columns, rows}; }));
  }
  // Waits until the input thread has read what was typed, and gives it time
  // to hand it on while the terminal is still small.
  void ReadWhileSmall() {
    ASSERT_TRUE(WaitFor([&] { return pty.Unread() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
};

TEST(TerminalStartTest, FailsCleanlyWithoutATerminal) {
  for (const char* path : {"/nonexistent/tty", "/dev/null"}) {
    Terminal t{TerminalOptions{path, 0, 0}};
    std::string error;
    EXPECT_FALSE(t.Start(error)) << path;
    EXPECT_NE(error.find(path), std::string::npos) << path << ": " << error;
    t.Stop();  // nothing to give back, and no harm
  }
}

TEST_F(TerminalTtyTest, TakesTheTerminalAndGivesItBackOnStop) {
  for (const char* mode : {"\x1b[?1049h", "\x1b[?1000h", "\x1b[?1002h", "\x1b[?1003h", "\x1b[?1006h", "\x1b[?25l"})
    EXPECT_TRUE(pty.WaitOutput(mode)) << "missing " << mode + 1;
  const termios raw = pty.Modes();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-Z stays a signal";
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
  EXPECT_EQ(raw.c_cc[VINTR], _POSIX_VDISABLE) << "Ctrl-C is a key";

  term.Stop();
  EXPECT_TRUE(SameModes(pty.Modes(), pty.original()));
  const std::string& out = pty.Output();
  for (const char* mode : {"\x1b[?1049l", "\x1b[?1006l", "\x1b[?1000l", "\x1b[?25h", "\x1b[?7h"})
    EXPECT_NE(out.find(mode), std::string::npos) << "missing " << mode + 1;
  const std::size_t length = out.size();
  term.Stop();
  term.EmergencyRestore();
  EXPECT_EQ(pty.Output().size(), length) << "a second Stop writes nothing";
}

TEST_F(TerminalTtyTest, EmergencyRestoreGivesTheTerminalBack) {
  ASSERT_TRUE(pty.WaitOutput("\x1b[?1049h"));
  term.EmergencyRestore();
  EXPECT_TRUE(SameModes(pty.Modes(), pty.original()));
  EXPECT_TRUE(pty.WaitOutput("\x1b[?1049l"));
  const std::size_t leaves = pty.Output().find("\x1b[?1049l");
  term.Stop();
  EXPECT_EQ(pty.Output().find("\x1b[?1049l", leaves + 1), std::string::npos) << "restored once only";
}

TEST_F(TerminalTtyTest, KeysReachTheKeyboard) {
  struct Row {
    std::string typed;
    std::vector<int> reads;  // what ReadKey gives, one read each
  };
  const Row rows[] = {
      {"x", {'x'}},
      {"\x1b[A", {0, 72}},
      {"\x1bOP", {0, 59}},
      {"\x1bh", {0, 35}},
      {"\x1b", {27}},  // alone: told by the silence after it
      {"\x7f", {8}},
      {"\x03", {3}},  // Ctrl-C: a key, not SIGINT
  };
  for (const Row& r : rows) {
    pty.Type(r.typed);
    for (int want : r.reads) {
      ASSERT_TRUE(WaitFor([] { return KeyPressed(); })) << "typed " << r.typed.size() << " bytes";
      EXPECT_EQ(static_cast<std::uint8_t>(ReadKey()), want);
    }
  }
  EXPECT_FALSE(KeyPressed());
}

// More than the keyboard buffer holds, typed at once as a paste is: the
// station reads it all, in order, however late it starts reading.
TEST_F(TerminalTtyTest, APasteLongerThanTheKeyboardBufferArrivesWhole) {
  std::string paste;
  for (int i = 0; i < 150; ++i) paste += static_cast<char>('A' + i % 26);
  pty.Type(paste);
  ASSERT_TRUE(WaitFor([&] { return pty.Unread() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // handed on before the first read
  std::string got;
  while (got.size() < paste.size() && WaitFor([] { return KeyPressed(); })) got += ReadKey();
  EXPECT_EQ(got, paste);
  EXPECT_FALSE(KeyPressed());
}

TEST_F(TerminalTtyTest, MouseReportsReachTheDriver) {
  sim.SetMousePresent(true);
  auto state = [] { return MouseState(); };
  pty.Type("\x1b[<2;10;5M");
  ASSERT_TRUE(WaitFor([&] { return state().bx == 2; }));
  EXPECT_EQ(state().cx, 9 * 8);
  EXPECT_EQ(state().dx, 4 * 8);
  pty.Type("\x1b[<2;200;60m");  // beyond the screen: the last cell
  ASSERT_TRUE(WaitFor([&] { return state().bx == 0; }));
  EXPECT_EQ(state().cx, 79 * 8);
  EXPECT_EQ(state().dx, 24 * 8);
}

TEST_F(TerminalTtyTest, ScreenChangesReachTheTerminal) {
  GotoXY(5, 3);
  WriteText("CQ CQ DE QZ9QZ");
  ASSERT_TRUE(pty.WaitRow(2, 4, "CQ CQ DE QZ9QZ"));
  SetWindow(1, 25, 80, 25);
  WriteText("status");
  ASSERT_TRUE(pty.WaitRow(24, 0, "status"));
  EXPECT_TRUE(WaitFor([&] { return term.Stats().last_frame_generation == VideoGeneration(); }));
  const TerminalStats stats = term.Stats();
  EXPECT_GE(stats.frames, 2u);
  EXPECT_GT(stats.last_frame_ns, 0);
  // The terminal received the mode string and the frames, nothing else.
  EXPECT_EQ(pty.Output().size() - pty.Output().find("\x1b[0m\x1b[2J"), stats.bytes_written);
}

// Behind the notice a cell means nothing: the left button can only let go,
// the right one is held off the mouse ranges (it stops sending, opens no view).
TEST_F(TerminalTtyTest, BehindTheNoticeTheMouseOnlyLetsGoOrStops) {
  sim.SetMousePresent(true);
  pty.Type("\x1b[<0;10;5M");
  ASSERT_TRUE(WaitFor([&] { return MouseState().bx == 1; }));
  const MouseRegs before = MouseState();
  Resize(60, 20);
  pty.Type("\x1b[<0;10;5m\x1b[<0;3;3M");  // a release, then a press
  ReadWhileSmall();
  EXPECT_EQ(MouseState().bx, 0) << "the release passed, the left press did not";
  pty.Type("\x1b[<0;3;3m\x1b[<2;3;3M");
  ReadWhileSmall();
  EXPECT_EQ(MouseState().bx, 2 | kMouseHeldOffRanges) << "the right button is down, off the ranges";
  EXPECT_EQ(MouseState().cx, before.cx) << "a cell behind the notice moves nothing";
  EXPECT_EQ(MouseState().dx, before.dx);
  pty.Type("\x1b[<2;3;3m");
  ReadWhileSmall();
  EXPECT_EQ(MouseState().bx, 0);
}

// Behind the notice the operator cannot see what a key would do; Esc only
// asks the tick to stop sending.
TEST_F(TerminalTtyTest, KeysTypedBehindTheNoticeAreDroppedButEscStopsSending) {
  Resize(60, 20);
  pty.Type("\r\x1b[A\x1bhx\x03");  // Enter, Up, Alt-H, x, Ctrl-C
  ASSERT_TRUE(pty.WaitRow(10, (60 - 32) / 2, "Keys typed meanwhile are ignored"));
  ReadWhileSmall();
  EXPECT_FALSE(TakeStopSendingRequest());
  pty.Type("\x1b");
  ASSERT_TRUE(WaitFor([] { return TakeStopSendingRequest(); }));
  Resize(80, 25);
  pty.Type("y\x1b");
  ASSERT_TRUE(WaitFor([] { return KeyPressed(); }));
  EXPECT_EQ(ReadKey(), 'y') << "nothing typed behind the notice came through";
  ASSERT_TRUE(WaitFor([] { return KeyPressed(); }));
  EXPECT_EQ(ReadKey(), 27) << "with the screen shown, Esc is a key";
  EXPECT_FALSE(TakeStopSendingRequest());
  EXPECT_FALSE(KeyPressed());
}

// A tick that sends, as the station's does while text is queued.
void SendOnEveryTick(SimMachine& sim) {
  SetVector(8, Vector{[](void*) { NoteSending(); }, nullptr});
  sim.Tick();
  ASSERT_TRUE(SendingText());
}

// While the station sends, Esc overtakes every key still waiting: the stop is
// asked at once, even for a lone ESC still told from a sequence by time, and
// the Esc is spent on it.
TEST_F(TerminalTtyTest, WhileSendingEscStopsAheadOfTheKeysWaiting) {
  SendOnEveryTick(sim);
  std::string paste(150, 'E');
  pty.Type(paste + "\x1b");
  ASSERT_TRUE(WaitFor([] { return TakeStopSendingRequest(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past the Esc's wait
  EXPECT_FALSE(KeyPressed()) << "the paste behind the stop, and the Esc, reached the station";
  EXPECT_FALSE(TakeStopSendingRequest()) << "one stop for one Esc";

  pty.Type("\x1b");
  ASSERT_TRUE(WaitFor([] { return TakeStopSendingRequest(); }));
  pty.Type("[A");  // the ESC began an Up after all
  ASSERT_TRUE(WaitFor([] { return KeyPressed(); }));
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_EQ(ReadKey(), 72);
}

TEST_F(TerminalTtyTest, ASmallTerminalShowsTheNoticeUntilItGrows) {
  GotoXY(1, 1);
  WriteText("ZELTRIX");
  ASSERT_TRUE(pty.WaitRow(0, 0, "ZELTRIX"));
  pty.SetSize(60, 20);
  term.NotifyResize();
  const std::string notice = "Terminal too small: need 80 x 25, have 60 x 20";
  ASSERT_TRUE(pty.WaitRow(9, (60 - static_cast<int>(notice.size())) / 2, notice));
  EXPECT_EQ(term.Size(), (TerminalSize{60, 20}));
  pty.SetSize(90, 30);
  term.NotifyResize();
  ASSERT_TRUE(pty.WaitRow(0, 0, "ZELTRIX"));
  EXPECT_EQ(pty.Row(9, 0, 80), std::string(80, ' '));
}

TEST_F(TerminalTtyTest, SuspendGivesTheTerminalBackAndResumeRepaints) {
  GotoXY(1, 2);
  WriteText("before");
  ASSERT_TRUE(pty.WaitRow(1, 0, "before"));
  term.Suspend();
  EXPECT_TRUE(SameModes(pty.Modes(), pty.original()));
  EXPECT_TRUE(pty.WaitOutput("\x1b[?1049l"));
  const std::size_t suspended_at = pty.Output().size();

  GotoXY(1, 2);
  WriteText("during");
  pty.Type("k");  // the shell's, while the program is stopped
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string meanwhile = pty.Output().substr(suspended_at);  // the tty's own echo of the key, if any
  EXPECT_EQ(meanwhile.find('\x1b'), std::string::npos) << "nothing drawn while suspended";
  EXPECT_FALSE(KeyPressed()) << "nothing read while suspended";

  term.Resume();
  EXPECT_EQ(pty.Modes().c_lflag & ICANON, 0u);
  EXPECT_TRUE(pty.WaitOutput("\x1b[?1049h", suspended_at));
  EXPECT_TRUE(pty.WaitOutput("\x1b[2J", suspended_at)) << "a full repaint";
  EXPECT_TRUE(pty.WaitRow(1, 0, "during"));
  ASSERT_TRUE(WaitFor([] { return KeyPressed(); })) << "the key typed meanwhile is read after Resume";
  EXPECT_EQ(ReadKey(), 'k');
}

TEST_F(TerminalTtyTest, ATerminalThatStopsReadingHoldsUpNothingElse) {
  // Nobody reads the pty: frames of every cell in changing colours fill it.
  for (int i = 0; i < 40; ++i) {
    SetTextAttr(static_cast<std::uint8_t>(i * 37));
    for (int row = 1; row <= 25; ++row) {
      GotoXY(1, row);
      for (int c = 0; c < 79; ++c) {
        SetTextAttr(static_cast<std::uint8_t>(i * 37 + c));
        WriteChar(static_cast<char>('A' + (i + c) % 26));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  term.Stop();  // returns: neither this nor the station waits on the stalled terminal
  EXPECT_TRUE(SameModes(pty.Modes(), pty.original()));
}

TEST(TerminalOptionsTest, TruecolorFromColorterm) {
  EXPECT_TRUE(TruecolorFromEnv("truecolor"));
  EXPECT_TRUE(TruecolorFromEnv("24bit"));
  EXPECT_FALSE(TruecolorFromEnv("yes"));
  EXPECT_FALSE(TruecolorFromEnv(""));
  EXPECT_FALSE(TruecolorFromEnv(nullptr));
}

}  // namespace
