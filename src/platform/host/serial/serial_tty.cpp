// A COM port on a host tty. The tick only touches atomics: a watcher thread
// follows the input lines, a control thread passes DTR/RTS on, keeps the
// key-line watchdog and reopens a device that went away.
#include "platform/host/serial/serial_tty.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/host/process/realtime.h"

namespace platform::host {

namespace {

constexpr int kKeyLines = TIOCM_DTR | TIOCM_RTS;
constexpr int kInputLines = TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD;
constexpr std::int64_t kIdleServiceNs = 1'000'000'000;
static_assert(TtyLine::kWatchdogNs == KeyWatcher::kStaleNs, "one rule for both watchdogs");

// A function, as SIGRTMIN is no compile-time constant in glibc.
int WakeSignal() { return SIGRTMIN + 4; }

// Interrupts a TIOCMIWAIT; installed without SA_RESTART so the ioctl returns.
void OnWake(int) {}

// Failures come back as a negative errno, the convention of ModemIo: callers test for < 0 and
// compare with values such as -ENOTTY.
int Ioctl(int fd, unsigned long request, void* arg) {
  return ioctl(fd, request, arg) < 0 ? -errno : 0;
}

class Posix final : public ModemIo {
 public:
  // The handler has to be in place before WakeWaiter sends the signal, since the default action of
  // a real-time signal ends the process.
  Posix() {
    struct sigaction sa {};
    sa.sa_handler = OnWake;
    sigemptyset(&sa.sa_mask);
    sigaction(WakeSignal(), &sa, nullptr);
  }
  int Open(const std::string& path) override {
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
  }
  int Duplicate(int fd) override {
    int d = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return d < 0 ? -errno : d;
  }
  void Close(int fd) override {
    if (fd >= 0 && fd < kSavedFds) {
      // Taken out of the table before the close: once closed, the number can be given to another
      // open, which must not inherit these settings.
      std::uint8_t saved = saved_[fd].exchange(0);
      if (saved & kExclusive) ioctl(fd, TIOCNXCL);
      termios t;
      if ((saved & kSaved) && tcgetattr(fd, &t) == 0) {
        // Puts back just the two flags that KeepHangupOnClose changed; the other flags stay as
        // they are now.
        t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(HUPCL | CLOCAL)) | ((saved & kHupcl) ? HUPCL : 0) |
                    ((saved & kClocal) ? CLOCAL : 0);
        tcsetattr(fd, TCSANOW, &t);
      }
    }
    close(fd);
  }
  int GetLines(int fd, int& bits) override { return Ioctl(fd, TIOCMGET, &bits); }
  int SetLines(int fd, int bits) override { return Ioctl(fd, TIOCMBIS, &bits); }
  int ClearLines(int fd, int bits) override { return Ioctl(fd, TIOCMBIC, &bits); }
  // With HUPCL the kernel lowers DTR and RTS at the last close, so a process that dies while
  // keying lets go of the transmitter. CLOCAL makes the tty ignore carrier. The port's own values
  // are noted first, for Close to restore.
  int KeepHangupOnClose(int fd) override {
    termios t;
    if (tcgetattr(fd, &t) < 0) return -errno;
    if (fd >= 0 && fd < kSavedFds)
      saved_[fd].fetch_or(static_cast<std::uint8_t>(kSaved | ((t.c_cflag & HUPCL) ? kHupcl : 0) |
                                                    ((t.c_cflag & CLOCAL) ? kClocal : 0)));
    t.c_cflag |= HUPCL | CLOCAL;
    return tcsetattr(fd, TCSANOW, &t) < 0 ? -errno : 0;
  }
  // As terminal programs do; only a descriptor that remembers it is opened
  // by this process, so it is cleared at its close.
  int MakeExclusive(int fd) override {
    // Beyond the table there is no place to note that TIOCNXCL is due at the close, so the request
    // is refused.
    if (fd < 0 || fd >= kSavedFds) return -EBADF;
    if (ioctl(fd, TIOCEXCL) < 0) return -errno;
    saved_[fd].fetch_or(kExclusive);
    return 0;
  }
  void SetLowLatency(int fd) override {
    serial_struct ss;
    if (ioctl(fd, TIOCGSERIAL, &ss) < 0) return;
    ss.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &ss);
  }
  int ChangeCount(int fd, std::uint64_t& count) override {
    serial_icounter_struct ic{};
    if (ioctl(fd, TIOCGICOUNT, &ic) < 0) return -errno;
    // Follow compares two sums for equality, so one total over the four input lines is enough to
    // show that one of them moved.
    count = static_cast<std::uint64_t>(ic.cts) + ic.dsr + ic.rng + ic.dcd;
    return 0;
  }
  int WaitForChange(int fd) override {
    return ioctl(fd, TIOCMIWAIT, kInputLines) < 0 ? -errno : 0;
  }
  void WakeWaiter(std::thread& waiter) override {
    if (waiter.joinable()) pthread_kill(waiter.native_handle(), WakeSignal());
  }

 private:
  // The port's own HUPCL and CLOCAL and whether it was made exclusive, by
  // descriptor, until it is closed.
  static constexpr int kSavedFds = 1024;
  // Packed in one byte so that Close takes them in one exchange. kSaved tells a port that had both
  // flags off from one whose flags were not read.
  static constexpr std::uint8_t kSaved = 1, kHupcl = 2, kClocal = 4, kExclusive = 8;
  std::atomic<std::uint8_t> saved_[kSavedFds] = {};
};

// Opens a device and drops at once the DTR and RTS that Linux raises on open.
int OpenDevice(const std::string& path, ModemIo& io) {
  // The lines go down before anything else, to keep the pulse from the open short. A node without
  // modem control already fails here, and its error goes to the caller. Low latency is a bonus:
  // its failure is not reported.
  int fd = io.Open(path);
  if (fd < 0) return fd;
  int r = io.ClearLines(fd, kKeyLines);
  if (r == 0) r = io.KeepHangupOnClose(fd);
  if (r < 0) {
    io.Close(fd);
    return r;
  }
  io.SetLowLatency(fd);
  return fd;
}

// The deadline is absolute, in CLOCK_MONOTONIC time, so a wait resumed after a signal does not
// grow longer. 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
void WaitOn(sem_t& sem, std::int64_t deadline_ns) {
  timespec ts{static_cast<time_t>(deadline_ns / 1'000'000'000),
              static_cast<long>(deadline_ns % 1'000'000'000)};
  while (sem_clockwait(&sem, CLOCK_MONOTONIC, &ts) < 0 && errno == EINTR) {
  }
}

}  // namespace

ModemIo& PosixModemIo() {
  static Posix io;
  return io;
}

const SerialPaths& SystemSerialPaths() {
  static const SerialPaths paths;
  return paths;
}

namespace {

std::string LockPath(const std::string& lock_dir, const std::string& node) { return lock_dir + "/LCK.." + node; }

// The pid a lock file names, or 0 when there is none or it cannot be read.
int LockPid(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  return std::atoi(text);  // blanks before the digits, as the format has them
}

// Signal 0 only asks whether the process exists; EPERM means it does, under another user. The test
// for > 0 matters because kill takes 0 and negative numbers as process groups.
bool Alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

// The process holding the lock, or 0 when the port is free. A lock of this very process counts as
// free.
int PortLock::Holder(const std::string& lock_dir, const std::string& node) {
  int pid = LockPid(LockPath(lock_dir, node));
  return pid != getpid() && Alive(pid) ? pid : 0;
}

// O_EXCL makes creating the file the claim itself. A stale file is removed in the first round and
// the second creates a new one; if another live process got in between, its pid is found and the
// result is false. True does not imply a file: path_ is set only when this object wrote one, and
// Release goes by path_.
bool PortLock::Take(const std::string& lock_dir, const std::string& node) {
  if (Held()) return true;
  std::string path = LockPath(lock_dir, node);
  char text[16];
  // Ten columns and a newline, the 11 bytes written below: pid 1234 gives six blanks, four digits
  // and the newline.
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      bool written = write(fd, text, 11) == 11;
      close(fd);
      if (!written) {
        // A cut-off pid would mislead other programs, so the file goes and the port is used
        // without a lock.
        unlink(path.c_str());
        return true;
      }
      path_ = path;
      return true;
    }
    if (errno != EEXIST) return true;  // no lock folder to write: nothing to honour either
    int pid = LockPid(path);
    if (pid == getpid()) return true;
    if (Alive(pid)) return false;
    unlink(path.c_str());  // stale: its process is gone
  }
  return false;
}

void PortLock::Release() {
  if (path_.empty()) return;
  unlink(path_.c_str());
  path_.clear();
}

// Links are resolved so that the lock bears the name of the real node: a link to /dev/ttyUSB0
// gives ttyUSB0. If the path cannot be resolved, as with an unplugged device, its own last part is
// used.
std::string DeviceNode(const std::string& device) {
  char resolved[PATH_MAX];
  std::string path = realpath(device.c_str(), resolved) ? resolved : device;
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// COM1 is ttyS0. The console list and the lock are checked before the port is opened, because
// opening alone already moves DTR and RTS. Empty when the port is taken or does not answer.
std::string FreeStandardPort(int com, ModemIo& io, const SerialPaths& paths) {
  std::string node = "ttyS" + std::to_string(com - 1);
  std::ifstream console(paths.console_active);
  std::string word;
  while (console >> word)
    if (word == node) return {};
  if (PortLock::Holder(paths.lock_dir, node)) return {};
  std::string device = paths.dev_dir + "/" + node;
  return TtyLine::Answers(device, io) ? device : std::string();
}

std::uint8_t TtyLine::MsrFromLines(int lines) {
  std::uint8_t msr = 0;
  if (lines & TIOCM_CTS) msr |= kMsrCts;
  if (lines & TIOCM_DSR) msr |= kMsrDsr;
  if (lines & TIOCM_RNG) msr |= kMsrRi;
  if (lines & TIOCM_CD) msr |= kMsrDcd;
  return msr;
}

int TtyLine::LinesFromMcr(std::uint8_t mcr) {
  return ((mcr & kMcrDtr) ? TIOCM_DTR : 0) | ((mcr & kMcrRts) ? TIOCM_RTS : 0);
}

bool TtyLine::Answers(const std::string& path, ModemIo& io) {
  int fd = OpenDevice(path, io);
  if (fd < 0) return false;
  int lines = 0;
  bool ok = io.GetLines(fd, lines) == 0;
  io.Close(fd);
  return ok;
}

// Empty also for other errors, such as a device that is not there: Service tries those again every
// kReopenNs. The lock is looked at first, so that a port in use by its holder is not opened.
std::string TtyLine::ModemControlProblem(const std::string& path, ModemIo& io, const std::string& lock_dir) {
  std::string node = DeviceNode(path);
  if (int pid = lock_dir.empty() ? 0 : PortLock::Holder(lock_dir, node))
    return path + ": in use by process " + std::to_string(pid) + " (" + lock_dir + "/LCK.." + node + ")";
  int fd = OpenDevice(path, io);
  int lines = 0;
  int r = fd < 0 ? fd : io.GetLines(fd, lines);
  if (fd >= 0) io.Close(fd);
  // A pty, a plain file or /dev/null: opened, but no modem control at all.
  if (r == -ENOTTY || r == -EINVAL)
    return path + ": no modem lines to key (not a serial port: " + std::strerror(-r) + ")";
  if (r == -EBUSY) return path + ": in use by another program (" + std::strerror(EBUSY) + ")";
  return {};
}

TtyLine::TtyLine(std::string path, ModemIo& io, HostClock& clock, const KeyingOptions& keying, std::string lock_dir)
    : path_(std::move(path)), io_(io), clock_(clock), lock_dir_(std::move(lock_dir)), keying_(keying) {
  key_line_bits_ = LinesFromMcr(static_cast<std::uint8_t>(keying.key));
  ptt_line_bits_ = LinesFromMcr(static_cast<std::uint8_t>(keying.ptt));
  if (keying.hold_rts && keying.key != WireLine::kRts && keying.ptt != WireLine::kRts) held_bits_ = TIOCM_RTS;
  sem_init(&control_wake_, 0, 0);
  sem_init(&watch_wake_, 0, 0);
  next_open_ns_ = clock_.NowNs();
}

TtyLine::~TtyLine() {
  Stop();
  sem_destroy(&control_wake_);
  sem_destroy(&watch_wake_);
}

std::uint8_t TtyLine::ModemStatus(std::uint64_t) {
  last_read_ns_.store(clock_.NowNs());
  if (unread_wait_.load(std::memory_order_relaxed) != 0 && unread_wait_.exchange(0) != 0) clock_.WakeWaiter(unread_wait_);
  std::int64_t moment = TickMomentNs();
  std::uint8_t now = msr_.load(std::memory_order_relaxed);
  return moment == 0 ? now : inputs_.At(moment, now);
}

void TtyLine::NoteInputs(std::uint8_t msr) {
  std::lock_guard<std::mutex> lock(inputs_mutex_);
  std::uint8_t was = msr_.exchange(msr, std::memory_order_relaxed);
  if (was == msr && inputs_.Last(static_cast<std::uint8_t>(~msr)) == msr) return;
  inputs_.Note(clock_.NowNs(), msr);
  if (wakes_on_change_) TickInputChanged();
}

void TtyLine::ModemControl(std::uint8_t mcr, std::uint64_t) {
  if (release_.exchange(false, std::memory_order_relaxed)) keying_.Release();
  keying_.Write(mcr, InTimerInterrupt());
  slot_->refreshed_ns.store(clock_.NowNs(), std::memory_order_relaxed);
  Publish();
}

void TtyLine::TickEnded(std::uint64_t) {
  if (release_.exchange(false, std::memory_order_relaxed)) keying_.Release();
  keying_.Tick();
  if (keying_.Wires() != 0) slot_->refreshed_ns.store(clock_.NowNs(), std::memory_order_relaxed);
  Publish();
}

void TtyLine::CutKeying() {
  if (release_.exchange(false, std::memory_order_relaxed)) keying_.Release();
  keying_.Cut();
  Publish();
}

void TtyLine::Publish() {
  std::uint8_t wires = keying_.Wires();
  std::uint8_t old = wires_.exchange(wires, std::memory_order_release);
  // Unchanged wires cost no wake-up, except after a watchdog trip, when the control thread has to
  // look again although the value is the same.
  if (old != wires || (wires != 0 && watchdog_tripped_.load(std::memory_order_relaxed))) sem_post(&control_wake_);
}

void TtyLine::TickStalled() {
  if (wires_.load(std::memory_order_acquire) == 0) return;
  if (clock_.NowNs() - slot_->refreshed_ns.load(std::memory_order_relaxed) < kWatchdogNs) return;
  if (release_.exchange(true, std::memory_order_relaxed)) return;  // already dropped
  watchdog_drops_.fetch_add(1, std::memory_order_relaxed);
  sem_post(&control_wake_);
}

void TtyLine::DropWires() {
  // The pending request is withdrawn because the release is done right here.
  release_.store(false, std::memory_order_relaxed);
  keying_.Release();
  Publish();
  EmergencyKeyUp();  // off the device now, not at the control thread's next pass
}

void TtyLine::EmergencyKeyUp() {
  int fd = fd_.load(std::memory_order_relaxed);
  if (fd >= 0) {
    if (ptt_line_bits_ != 0) io_.ClearLines(fd, key_line_bits_);
    io_.ClearLines(fd, kKeyLines);
  }
  slot_->lines.store(0, std::memory_order_release);
  keyed_up_.store(true, std::memory_order_relaxed);
}

void TtyLine::WatchFrom(KeyWatchdog& watchdog, int port) {
  KeyWatchSlot& slot = watchdog.Slot(port);
  slot.key_bits.store(key_line_bits_, std::memory_order_relaxed);
  slot.refreshed_ns.store(slot_->refreshed_ns.load(std::memory_order_relaxed), std::memory_order_relaxed);
  outside_drops_ = slot.drops.load(std::memory_order_relaxed);
  slot_ = &slot;
  watchdog_ = &watchdog;
  watch_port_ = port;
}

// A raise of this thread's may have crossed the watchdog's drop, so what it
// believes up is cleared again. Where the station has not run since the drop
// it starts afresh, as after the watchdog here; where it has, the late tick
// has already released it.
void TtyLine::TakeOutsideDrop(int fd) {
  std::uint32_t drops = slot_->drops.load(std::memory_order_acquire);
  if (drops == outside_drops_) return;
  outside_drops_ = drops;
  if (device_lines_ == 0) return;
  if (ptt_line_bits_ != 0) io_.ClearLines(fd, key_line_bits_);
  io_.ClearLines(fd, kKeyLines);
  device_lines_ = 0;
  slot_->lines.store(0, std::memory_order_release);
  bool idle_since = slot_->dropped_refresh_ns.load(std::memory_order_relaxed) ==
                    slot_->refreshed_ns.load(std::memory_order_relaxed);
  if (idle_since && !release_.exchange(true, std::memory_order_relaxed))
    watchdog_drops_.fetch_add(1, std::memory_order_relaxed);
}

std::int64_t TtyLine::Service() {
  std::int64_t now = clock_.NowNs();
  if (fd_.load(std::memory_order_relaxed) >= 0 && watcher_lost_.exchange(false)) Fail(now);
  if (fd_.load(std::memory_order_relaxed) < 0) {
    if (now < next_open_ns_) return next_open_ns_;
    int fd = OpenLocked();
    int lines = 0;
    if (fd >= 0 && io_.GetLines(fd, lines) < 0) {
      CloseDevice(fd);
      fd = -1;
    }
    if (fd < 0) {
      next_open_ns_ = now + kReopenNs;
      return next_open_ns_;
    }
    io_.MakeExclusive(fd);  // a port that is kept; a refused one is left as it was
    device_lines_ = 0;
    if (watchdog_) watchdog_->Hold(watch_port_, fd);  // before any line goes up on it
    NoteInputs(MsrFromLines(lines));
    std::uint32_t generation = generation_.fetch_add(1) + 1;
    fd_.store(fd);
    int watch = io_.Duplicate(fd);
    if (watch >= 0) {
      handover_generation_.store(generation);
      int old = handover_fd_.exchange(watch);
      if (old >= 0) io_.Close(old);
      sem_post(&watch_wake_);
    }
  }

  int fd = fd_.load(std::memory_order_relaxed);
  if (keyed_up_.exchange(false, std::memory_order_relaxed)) device_lines_ = 0;
  TakeOutsideDrop(fd);
  // Nothing is raised again until the tick has started afresh.
  int want = release_.load(std::memory_order_relaxed) ? 0 : LinesFromMcr(wires_.load(std::memory_order_acquire));
  std::int64_t last = slot_->refreshed_ns.load(std::memory_order_relaxed);
  bool stale = now - last >= kWatchdogNs;
  if (want != 0 && stale) {
    want = 0;
    if (device_lines_ != 0) watchdog_drops_.fetch_add(1, std::memory_order_relaxed);
    if (!watchdog_tripped_.exchange(true, std::memory_order_relaxed)) release_.store(true, std::memory_order_relaxed);
  } else {
    watchdog_tripped_.store(false, std::memory_order_relaxed);
  }
  // A held line keys nothing: neither watchdog drops it for want of writes.
  const int keyed = want;
  want |= held_bits_;
  if (want != device_lines_) {
    // PTT rises before the key and falls after it.
    int on = want & ~device_lines_, off = device_lines_ & ~want;
    int ptt = ptt_line_bits_;
    // The watchdog process watches a line before it goes up.
    if ((on & ~held_bits_) != 0) {
      bool none_up = slot_->lines.load(std::memory_order_relaxed) == 0;
      slot_->lines.store((device_lines_ | want) & ~held_bits_, std::memory_order_release);
      if (none_up && watchdog_) watchdog_->Look(watch_port_);  // it sleeps while none is up
    }
    struct Step {
      bool set;
      int bits;
    } steps[] = {{false, off & ~ptt}, {true, on & ptt}, {true, on & ~ptt}, {false, off & ptt}};
    for (const Step& step : steps) {
      if (step.bits == 0) continue;
      if ((step.set ? io_.SetLines(fd, step.bits) : io_.ClearLines(fd, step.bits)) < 0) {
        Fail(now);
        return next_open_ns_;
      }
    }
    device_lines_ = want;
    slot_->lines.store(keyed, std::memory_order_release);
  }
  // With the watchdog process watching the same stamp this thread need not
  // wake to judge it: a stall shows at the late tick, a drop at the next pass.
  bool watched_outside = watchdog_ && !watchdog_->Lost() && watchdog_->Pid() > 0;
  return keyed != 0 && !watched_outside ? last + kWatchdogNs : now + kIdleServiceNs;
}

int TtyLine::OpenLocked() {
  // The node is looked up at each open, since a link may lead to another one after a replug. If
  // the open fails the lock is given back, leaving the port to others between attempts.
  if (!lock_dir_.empty() && !lock_.Take(lock_dir_, DeviceNode(path_))) return -EBUSY;
  int fd = OpenDevice(path_, io_);
  if (fd < 0) lock_.Release();
  return fd;
}

void TtyLine::CloseDevice(int fd) {
  io_.Close(fd);
  if (watchdog_) watchdog_->LetGo(watch_port_);
  lock_.Release();
}

void TtyLine::Fail(std::int64_t now) {
  int fd = fd_.exchange(-1);
  if (fd >= 0) CloseDevice(fd);
  generation_.fetch_add(1);  // the watcher's duplicate is now stale
  device_lines_ = 0;
  slot_->lines.store(0, std::memory_order_release);
  NoteInputs(0);
  release_.store(true, std::memory_order_relaxed);  // back with a new lead, not in mid-transmission
  next_open_ns_ = now + kReopenNs;
  failures_.fetch_add(1, std::memory_order_relaxed);
  io_.WakeWaiter(watcher_);
}

bool TtyLine::Follow() {
  if (watch_fd_ >= 0 && watch_generation_ != generation_.load()) {
    io_.Close(watch_fd_);
    watch_fd_ = -1;
  }
  if (watch_fd_ < 0) {
    int fd = handover_fd_.exchange(-1);
    if (fd < 0) return false;
    watch_fd_ = fd;
    watch_generation_ = handover_generation_.load();
    if (watch_generation_ != generation_.load()) return true;  // closed at the next pass
  }
  std::uint64_t before = 0, after = 0;
  bool counted = waits_ && io_.ChangeCount(watch_fd_, before) == 0;
  int lines = 0;
  if (io_.GetLines(watch_fd_, lines) < 0) {
    WatcherLost();
    return true;
  }
  if (watch_generation_ == generation_.load()) NoteInputs(MsrFromLines(lines));
  if (!waits_) {
    // Polled closely only while the tick reads the lines (the receive port,
    // a paddle's): a port that only keys wants no thousand wake-ups a second.
    std::int64_t now = clock_.NowNs();
    if (now - last_read_ns_.load(std::memory_order_relaxed) < kReadLapseNs) {
      clock_.SleepUntilNs(now + kPollNs);
      return true;
    }
    // Asleep until the tick reads again; the mark is set before the last look,
    // so that a read in between either is seen here or wakes the wait.
    unread_wait_.store(1);
    if (clock_.NowNs() - last_read_ns_.load() >= kReadLapseNs) clock_.WaitUntilNs(now + kUnreadPollNs, unread_wait_, 1);
    unread_wait_.store(0);
    return true;
  }
  // A change while the lines were read would not wake the wait: read again.
  if (counted && io_.ChangeCount(watch_fd_, after) == 0 && after != before) return true;
  int r = io_.WaitForChange(watch_fd_);
  if (r == 0 || r == -EINTR || r == -EAGAIN) return true;
  if (r == -ENOTTY || r == -EINVAL || r == -ENOSYS || r == -EOPNOTSUPP) {
    waits_ = false;  // CP210x and friends: poll instead
    return true;
  }
  WatcherLost();
  return true;
}

void TtyLine::WatcherLost() {
  io_.Close(watch_fd_);
  watch_fd_ = -1;
  if (watch_generation_ != generation_.load()) return;
  NoteInputs(0);
  watcher_lost_.store(true);
  sem_post(&control_wake_);
}

void TtyLine::ControlLoop() {
  // The thread that writes the key line keys on the tick's time: real-time,
  // just below the timer, where the system grants it.
  if (real_time_) MakeRealTime(pthread_self(), static_cast<pid_t>(syscall(SYS_gettid)), kTimerPriority - 1, false);
  while (!stop_.load()) {
    std::int64_t next = Service();
    std::int64_t now = clock_.NowNs();
    if (next > now + kIdleServiceNs) next = now + kIdleServiceNs;
    WaitOn(control_wake_, next);
  }
}

void TtyLine::WatchLoop() {
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, WakeSignal());
  // A thread inherits the signal mask of its creator; with the signal blocked, WakeWaiter could
  // not end a wait.
  pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
  while (!stop_.load()) {
    if (!Follow()) WaitOn(watch_wake_, clock_.NowNs() + 100'000'000);
  }
  if (watch_fd_ >= 0) io_.Close(watch_fd_);
  watch_fd_ = -1;
  watcher_done_.store(true);
}

void TtyLine::Start() {
  if (control_.joinable()) return;
  stop_ = false;
  watcher_done_ = false;
  // Run once before the threads exist, so a port that opens has its input lines read by the time
  // Start returns.
  Service();
  control_ = std::thread([this] { ControlLoop(); });
  watcher_ = std::thread([this] { WatchLoop(); });
}

void TtyLine::Stop() {
  if (control_.joinable()) {
    stop_ = true;
    sem_post(&control_wake_);
    sem_post(&watch_wake_);
    control_.join();
    while (!watcher_done_.load()) {
      io_.WakeWaiter(watcher_);
      timespec pause{0, 1'000'000};
      nanosleep(&pause, nullptr);
    }
    watcher_.join();
  }
  if (watch_fd_ >= 0) io_.Close(watch_fd_);
  watch_fd_ = -1;
  int fd = fd_.exchange(-1);
  if (fd >= 0) {
    io_.ClearLines(fd, kKeyLines);
    slot_->lines.store(0, std::memory_order_release);
    CloseDevice(fd);
  }
  int handed = handover_fd_.exchange(-1);
  if (handed >= 0) io_.Close(handed);
  device_lines_ = 0;
  NoteInputs(0);
}

}  // namespace platform::host
