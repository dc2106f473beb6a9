// The key watchdog process: forked at start, it takes the ports' descriptors
// over a socket (SCM_RIGHTS) and reads the station's heartbeat from a shared
// page; the station's end of the socket hanging up means the station is gone.
#include "platform/host/serial/key_watchdog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/host/serial/serial_tty.h"

namespace platform::host {

namespace {

constexpr int kKeyLines = TIOCM_DTR | TIOCM_RTS;
constexpr std::int64_t kMsNs = 1'000'000;

std::int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The child keeps only its socket, with /dev/null on 0..2 so that nothing it
// might print lands on a port that took one of those numbers.
void CloseAllBut(int keep) {
  int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd)
    if (fd != keep && null >= 0 && null != fd) dup2(null, fd);
  unsigned first = 3;
  if (keep >= 3) {
    if (keep > 3) close_range(3, static_cast<unsigned>(keep) - 1, 0);
    first = static_cast<unsigned>(keep) + 1;
  }
  if (close_range(first, ~0u, 0) < 0)
    for (int fd = static_cast<int>(first); fd < 65536; ++fd) close(fd);
}

}  // namespace

bool KeyWatcher::Receive() {
  for (;;) {
    KeyWatchdog::Note note{};
    iovec iov{&note, sizeof note};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(socket_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;  // the station's end is closed: it ended or died
    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int)))
        std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    bool valid = n == static_cast<ssize_t>(sizeof note) && note.port < kComPorts;
    if (valid && note.kind == KeyWatchdog::kHold && fd >= 0) {
      LetGo(note.port);
      fds_[note.port] = fd;
      continue;
    }
    if (fd >= 0) close(fd);
    if (!valid) continue;
    if (note.kind == KeyWatchdog::kLetGo) LetGo(note.port);
    if (note.kind == KeyWatchdog::kGo) return false;
  }
}

std::int64_t KeyWatcher::Patrol(std::int64_t now_ns) {
  std::int64_t next = kNever;
  for (int port = 0; port < kComPorts; ++port) {
    KeyWatchSlot& slot = slots_[port];
    if (fds_[port] < 0 || slot.lines.load(std::memory_order_acquire) == 0) continue;
    std::int64_t refreshed = slot.refreshed_ns.load(std::memory_order_relaxed);
    // Dropped already, and the station has not run since.
    if (refreshed == slot.dropped_refresh_ns.load(std::memory_order_relaxed)) continue;
    std::int64_t due = refreshed + kStaleNs;
    if (now_ns < due) {
      if (due < next) next = due;
      continue;
    }
    Drop(port);
    slot.dropped_refresh_ns.store(refreshed, std::memory_order_relaxed);
    slot.drops.fetch_add(1, std::memory_order_release);  // after the lines are down
  }
  return next;
}

void KeyWatcher::Drop(int port) {
  int key = slots_[port].key_bits.load(std::memory_order_relaxed);
  if (key != 0) io_.ClearLines(fds_[port], key);
  io_.ClearLines(fds_[port], kKeyLines);
}

// A port the station closes goes down here too: it may have been closed with
// its lines up (a failing device), and the close here may be the last one.
void KeyWatcher::LetGo(int port) {
  if (fds_[port] < 0) return;
  Drop(port);
  close(fds_[port]);  // not ModemIo::Close: the station's flags are its own to give back
  fds_[port] = -1;
}

void KeyWatcher::ReleaseAll() {
  for (int port = 0; port < kComPorts; ++port) LetGo(port);
}

void KeyWatcher::Run() {
  // Out of the station's session and process group, so that job control
  // (Ctrl-Z, a SIGSTOP of the group) and the terminal's hang-up pass it by.
  setsid();
  prctl(PR_SET_NAME, "zeltrix-watch");
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  CloseAllBut(socket_);
  while (Receive()) {
    std::int64_t now = MonotonicNs();
    std::int64_t next = Patrol(now);
    int wait_ms = -1;
    if (next != kNever) {
      std::int64_t wait_ns = next - now;
      wait_ms = static_cast<int>((wait_ns + kMsNs - 1) / kMsNs);  // never early
      if (wait_ms < 1) wait_ms = 1;
    }
    pollfd p{socket_, POLLIN, 0};
    poll(&p, 1, wait_ms);
  }
  ReleaseAll();
  _exit(0);
}

KeyWatchdog::KeyWatchdog(ModemIo& io) : io_(io) {
  void* page = mmap(nullptr, sizeof(KeyWatchSlot) * kComPorts, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                    -1, 0);
  if (page != MAP_FAILED) {
    slots_ = static_cast<KeyWatchSlot*>(page);
    for (int port = 0; port < kComPorts; ++port) new (&slots_[port]) KeyWatchSlot;
    shared_ = true;
  } else {
    slots_ = new KeyWatchSlot[kComPorts];  // the slots still work; no watchdog can read them
  }
}

KeyWatchdog::~KeyWatchdog() {
  Stop();
  if (!shared_) {
    delete[] slots_;
    return;
  }
  for (int port = 0; port < kComPorts; ++port) slots_[port].~KeyWatchSlot();
  munmap(slots_, sizeof(KeyWatchSlot) * kComPorts);
}

int KeyWatchdog::Open() {
  if (socket_.load() >= 0) return -1;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) < 0) return -1;
  socket_.store(ends[0]);
  return ends[1];
}

bool KeyWatchdog::Start() {
  if (pid_.load() > 0) return true;
  int watcher_end = shared_ ? Open() : -1;
  if (watcher_end < 0) {
    lost_.store(true, std::memory_order_relaxed);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    KeyWatcher watcher(slots_, watcher_end, io_);
    watcher.Run();
  }
  close(watcher_end);
  if (pid < 0) {
    close(socket_.exchange(-1));
    lost_.store(true, std::memory_order_relaxed);
    return false;
  }
  pid_.store(pid);
  return true;
}

void KeyWatchdog::Stop() {
  if (socket_.load() >= 0) Send(kGo, 0, -1);
  int socket = socket_.exchange(-1);
  if (socket >= 0) close(socket);  // a hang-up, should the note not have gone
  pid_t pid = pid_.exchange(-1);
  if (pid <= 0) return;
  // It leaves at once; one stopped from outside is killed (the station has
  // taken its lines down already, and its descriptors close with it).
  std::int64_t until = MonotonicNs() + kLeaveNs;
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (MonotonicNs() >= until) {
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
}

void KeyWatchdog::Hold(int port, int fd) { Send(kHold, port, fd); }

void KeyWatchdog::LetGo(int port) { Send(kLetGo, port, -1); }

void KeyWatchdog::Look(int port) { Send(kLook, port, -1); }

void KeyWatchdog::Send(Kind kind, int port, int fd) {
  int socket = socket_.load();
  if (socket < 0) return;
  Note note{kind, static_cast<std::uint8_t>(port)};
  iovec iov{&note, sizeof note};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  // Never waits: a watchdog that stopped taking notes is one the station has lost.
  if (sendmsg(socket, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof note))
    lost_.store(true, std::memory_order_relaxed);
}

}  // namespace platform::host
