// The station on a Linux terminal: reads MACHINE.INI, builds the PC and its
// host devices, runs the station, and on every end (normal, fatal error,
// signal, crash) keys up the lines and silences the speaker before it gives
// the terminal back.
#include "platform/host/process/host_main.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string_view>

#include "core/startup.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host/terminal/cp437.h"
#include "platform/host/process/decode.h"
#include "platform/host/process/host_devices.h"
#include "platform/host/process/machine_ini.h"
#include "platform/host/process/readme_path.h"
#include "platform/host/net/net_listener.h"
#include "platform/host/process/realtime.h"
#include "platform/host/process/signals.h"
#include "platform/host/terminal/terminal.h"
#include "platform/host/process/timer_thread.h"
#include "platform/machine.h"
#include "platform/mouse_driver.h"
#include "platform/video.h"

namespace platform::host {

namespace {

constexpr const char* kUsage =
    "Usage: zeltrix [--help | --version | --decode FILE [--tone HZ|auto] [--text]]\n"
    "A Morse telegraphy (CW) station for the terminal. It works in the current\n"
    "directory: ZELTRIX.CFG, the .BUF and .MAC files and MACHINE.INI are there.\n"
    "\n"
    "  --help           show this text and exit\n"
    "  --version        show the version and exit\n"
    "  --decode FILE    decode a recording (a sound file: WAV, FLAC, OGG, MP3 ...;\n"
    "                   or a replay file of timed line changes) with the station's\n"
    "                   receiver, as fast as the machine allows, and print each\n"
    "                   TEXT window line with the time it starts in the recording\n"
    "                   (mm:ss)\n"
    "  --tone HZ|auto   with --decode: the tone of a sound file, 100 to 2400 Hz, or\n"
    "                   auto (the default: the strongest keyed tone it hears)\n"
    "  --text           with --decode: the text alone, its rows joined as the\n"
    "                   window wrote them, on one line\n";

class Host {
 public:
  int Run();

 private:
  static void End(void* context, int signal);
  static void Suspend(void* context);
  static void Resume(void* context);
  static void Resize(void* context);
  static void Crash(void* context);
  static void Fatal(void* context);

  TimerThread timer_;
  HostDevices devices_;
  NetListener net_;
  Terminal terminal_;
  SignalThread signals_;
  // The signal thread runs from the first instant, while the description and
  // the devices are still being read and built. Until the devices start,
  // nothing is keyed and the terminal is untouched, so an end is a plain exit;
  // the start itself is one step that an end waits for.
  std::mutex start_mutex_;
  bool running_ = false;  // under start_mutex_
};

int Host::Run() {
  signals_.Start(SignalActions{this, End, Suspend, Resume, Resize});
  MachineDescription machine;
  std::string error;
  if (!LoadMachineDescription(machine, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  ResetMachineFor(machine);  // the paddle's wiring too, before the station starts
  if (!devices_.Build(machine, [this] { return timer_.NsSinceFirstProgrammed() / 1000; }, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  if (machine.cwdaemon.enabled && !net_.Open(machine.cwdaemon.address, machine.cwdaemon.port, error)) {
    std::fprintf(stderr, "%s: cwdaemon port %u: %s\n", PlaceOf(machine, machine.cwdaemon.source_line).c_str(),
                 machine.cwdaemon.port, error.c_str());
    return 2;
  }
  timer_.SetStallHook([](void* devices) { static_cast<HostDevices*>(devices)->TickStalled(); }, &devices_);
  {
    std::lock_guard<std::mutex> lock(start_mutex_);
    InstallCrashHandlers(Crash, this);
    SetHostEmergencyHandler(Fatal, this);
    running_ = true;
    devices_.Start();
    net_.Start();
    timer_.Start();  // the BIOS clock on vector 8 until the station installs its tick
    if (!terminal_.Start(error)) {
      timer_.Stop();
      net_.Stop();
      devices_.Stop();
      running_ = false;
      std::fprintf(stderr, "zeltrix: %s\n", error.c_str());
      return 1;
    }
    InstallMouseDriver(terminal_.MouseReporting());
  }

  Station s;
  SetForegroundThread(true);  // its work may change what the next tick does
  int rc = RunStation(s);
  SetForegroundThread(false);

  signals_.Stop();
  net_.Stop();
  devices_.KeyUpAndSilence();
  timer_.Stop();
  devices_.Stop();
  terminal_.Stop();
  SetHostEmergencyHandler(nullptr, nullptr);
  std::fputs(LeftOnScreen().c_str(), stdout);
  std::fflush(stdout);
  if (std::string notice = NoPortsNotice(machine); !notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
  if (const CopyLog* log = devices_.Log())
    if (std::string notice = log->EndNotice(); !notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
  if (devices_.KeyedUnwatched())
    std::fprintf(stderr, "zeltrix: keyed for part of the run without the key watchdog process (a station stopped "
                         "meanwhile held its key down until it ran again)\n");
  if (!timer_.Grant().real_time)
    std::fprintf(stderr, "zeltrix: keyed without real-time priority (%s); see \"Real-time priority\" in the README\n",
                 timer_.Grant().Describe().c_str());
  return rc;
}

// Every ending signal: the same release as a normal end, on the signal
// thread, then the exit status of a death by that signal.
void Host::End(void* context, int signal) {
  auto* h = static_cast<Host*>(context);
  std::lock_guard<std::mutex> lock(h->start_mutex_);  // held into the exit
  if (!h->running_) _exit(128 + signal);
  h->devices_.EmergencyKeyUp();
  h->timer_.Stop();  // no tick keys the line again
  h->devices_.KeyUpAndSilence();
  h->devices_.Stop();
  h->terminal_.Stop();
  _exit(128 + signal);
}

// Before the start there is nothing to give back: the process just stops.
void Host::Suspend(void* context) {
  auto* h = static_cast<Host*>(context);
  std::lock_guard<std::mutex> lock(h->start_mutex_);
  if (!h->running_) return;
  // A suspended station is off the air, and after fg it keys nothing until
  // the operator sends again.
  h->timer_.Pause();
  if (Keying()) StopSendingFromHost();
  h->devices_.KeyUpAndSilence();
  h->devices_.TakeOffTheAir();
  h->terminal_.Suspend();
}

void Host::Resume(void* context) {
  auto* h = static_cast<Host*>(context);
  std::lock_guard<std::mutex> lock(h->start_mutex_);
  if (!h->running_) return;
  h->terminal_.Resume();
  h->timer_.Resume();
}

void Host::Resize(void* context) {
  auto* h = static_cast<Host*>(context);
  std::lock_guard<std::mutex> lock(h->start_mutex_);
  if (h->running_) h->terminal_.NotifyResize();
}

// Async-signal-safe: what a dying process must still do itself (the kernel
// drops DTR and RTS at the close, the sound stops with the process).
void Host::Crash(void* context) {
  auto* h = static_cast<Host*>(context);
  h->devices_.EmergencyKeyUp();
  RemovePendingTempFile();
  h->terminal_.EmergencyRestore();
}

// After the station's part (vector 8 and the divisor restored). It may run on
// any thread, the tick's included, so it joins none that could be waiting for
// the interrupt lock.
void Host::Fatal(void* context) {
  auto* h = static_cast<Host*>(context);
  h->devices_.EmergencyKeyUp();
  h->devices_.KeyUpAndSilence();
  h->devices_.Stop();
  h->terminal_.EmergencyRestore();
}

}  // namespace

std::string LeftOnScreen() {
  InterruptsOff off(InterruptLock());
  const std::uint8_t* cells = ActiveVideoMemory();
  int last_row = SaveConsole().cursor_y;
  if (last_row > kScreenRows) last_row = kScreenRows;
  std::string text;
  for (int row = 0; row < last_row; ++row) {
    std::string line;
    for (int col = 0; col < kScreenColumns; ++col) {
      std::uint8_t ch = cells[(row * kScreenColumns + col) * 2];
      line += kCp437Utf8[ch];
    }
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) text += line + "\n";
  }
  return text;
}

}  // namespace platform::host

namespace {

// zeltrix --decode FILE [--tone HZ|auto] [--text], the options in any order after it.
int DecodeCommand(int argc, char** argv) {
  auto fail = [](const std::string& problem) {
    std::fprintf(stderr, "zeltrix: %s (try --help)\n", problem.c_str());
    return 2;
  };
  platform::host::DecodeOptions options;
  const char* file = nullptr;
  bool toned = false;
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--tone") {
      if (toned) return fail("--tone given twice");
      if (i + 1 >= argc) return fail("--tone needs a value");
      toned = true;
      if (std::string problem = platform::host::ParseTone(argv[++i], options.tone_hz); !problem.empty()) return fail(problem);
    } else if (a == "--text") {
      options.text = true;
    } else if (!file) {
      file = argv[i];
    } else {
      return fail("unexpected argument '" + std::string(a) + "'");
    }
  }
  if (!file) return fail("--decode needs a file");
  return platform::host::RunDecode(file, options, stdout, stderr);
}

}  // namespace

int HostMain(int argc, char** argv) {
  if (argc > 1) {
    std::string_view arg = argv[1];
    if (argc == 2 && arg == "--help") {
      std::fputs(platform::host::kUsage, stdout);
      std::string readme = platform::host::OwnReadme();
      std::printf("\nEverything else is in the README: %s\n",
                  readme.empty() ? "share/doc/zeltrix/README.md where installed, README.md in the sources"
                                 : readme.c_str());
      return 0;
    }
    if (argc == 2 && arg == "--version") {
      std::printf("zeltrix %s\n", ZELTRIX_VERSION);
      std::printf("timer: %s\n", platform::host::ProbeRealTime(platform::host::kTimerPriority).Describe().c_str());
      std::printf("decodes sound files (WAV, AIFF, FLAC, OGG, MP3 and the rest libsndfile reads, 8 to 96 kHz) and replay files\n");
      return 0;
    }
    if (arg == "--decode") return DecodeCommand(argc, argv);
    // The first argument past what the option takes.
    int past = arg == "--help" || arg == "--version" ? 2 : 1;
    const char* wrong = argv[past < argc ? past : 1];
    std::fprintf(stderr, "zeltrix: unexpected argument '%s' (try --help)\n", wrong);
    return 2;
  }
  platform::host::BlockHandledSignals();
  static platform::host::Host host;  // outlives every thread, even on exit()
  return host.Run();
}
