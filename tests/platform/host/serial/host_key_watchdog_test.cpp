// The key watchdog process: its look at the lines on a given clock, the notes
// it takes over the socket, and the real fork against lines kept in shared
// memory, dropping a station that stood still and one that was killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/serial/key_watchdog.h"
#include "platform/host/serial/serial_tty.h"

namespace platform::host {
namespace {

constexpr std::int64_t kMs = 1'000'000;

std::int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::uint64_t Inode(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// The lines of one device in a MAP_SHARED page, so that a forked watchdog
// and the test see the same wires; each clear is logged with its time and
// the pid that made it. Only atomics: the child may run it.
class SharedLines final : public ModemIo {
 public:
  struct Clear {
    std::int64_t ns;
    std::uint64_t inode;  // of the descriptor cleared
    std::int32_t bits;
    std::atomic<std::int32_t> pid;  // stored last
  };
  struct Page {
    std::atomic<int> lines;
    std::atomic<std::uint32_t> count;
    Clear clears[64];
    std::atomic<pid_t> station;  // a forked station's watchdog, for the test
  };

  SharedLines() {
    void* p = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    page = new (p) Page{};
  }
  ~SharedLines() override { munmap(page, sizeof(Page)); }

  // The clears written out so far, as "pid:bits", DTR and RTS by name.
  std::vector<std::string> Clears(pid_t by = 0) const {
    std::vector<std::string> out;
    std::uint32_t n = page->count.load();
    for (std::uint32_t i = 0; i < n && i < 64; ++i) {
      const Clear& c = page->clears[i];
      if (c.pid.load() == 0) break;
      std::string s = c.pid.load() == by ? "" : std::to_string(c.pid.load()) + ":";
      s += (c.bits & TIOCM_DTR) ? "DTR" : "";
      s += (c.bits & TIOCM_DTR) && (c.bits & TIOCM_RTS) ? " " : "";
      s += (c.bits & TIOCM_RTS) ? "RTS" : "";
      out.push_back(s);
    }
    return out;
  }
  const Clear& At(int i) const { return page->clears[i]; }

  int ClearLines(int fd, int bits) override {
    std::uint64_t inode = Inode(fd);
    if (inode == 0) return -EBADF;
    page->lines.fetch_and(~bits);
    std::uint32_t i = page->count.fetch_add(1);
    if (i < 64) {
      page->clears[i].ns = NowNs();
      page->clears[i].inode = inode;
      page->clears[i].bits = bits;
      page->clears[i].pid.store(getpid());
    }
    return 0;
  }
  int Open(const std::string&) override { return -ENOENT; }
  int Duplicate(int) override { return -EBADF; }
  void Close(int) override {}
  int GetLines(int, int& bits) override {
    bits = page->lines.load();
    return 0;
  }
  int SetLines(int, int bits) override {
    page->lines.fetch_or(bits);
    return 0;
  }
  int KeepHangupOnClose(int) override { return 0; }
  void SetLowLatency(int) override {}
  int ChangeCount(int, std::uint64_t&) override { return -ENOTTY; }
  int WaitForChange(int) override { return -ENOTTY; }
  void WakeWaiter(std::thread&) override {}

  Page* page;
};

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  int fd() const { return fds[0]; }
};

// The station's side and a watcher of this process on the two ends.
struct InProcess {
  SharedLines io;
  KeyWatchdog dog{io};
  int end = dog.Open();
  KeyWatcher watcher{&dog.Slot(0), end, io};
  ~InProcess() {
    dog.Stop();
    watcher.ReleaseAll();
    close(end);
  }
  void Raise(int port, int key, int lines, std::int64_t refreshed_ns) {
    KeyWatchSlot& slot = dog.Slot(port);
    slot.key_bits = key;
    slot.lines = lines;
    slot.refreshed_ns = refreshed_ns;
    io.page->lines = lines;
  }
};

TEST(KeyWatcherTest, DropsARaisedLineNotRefreshedFor100MsKeyFirstOncePerRefresh) {
  const std::int64_t now = 7'000 * kMs;
  struct Row {
    const char* name;
    int key, lines;
    std::int64_t age_ns;
    bool held, dropped_before;
    std::vector<std::string> clears;
    std::int64_t next_look_ns;
  } rows[] = {
      {"fresh", TIOCM_DTR, TIOCM_DTR | TIOCM_RTS, 99 * kMs, true, false, {}, now + 1 * kMs},
      {"stale", TIOCM_DTR, TIOCM_DTR | TIOCM_RTS, 100 * kMs, true, false, {"DTR", "DTR RTS"}, KeyWatcher::kNever},
      {"stale, key on RTS", TIOCM_RTS, TIOCM_DTR | TIOCM_RTS, 3000 * kMs, true, false, {"RTS", "DTR RTS"},
       KeyWatcher::kNever},
      {"stale key alone", TIOCM_DTR, TIOCM_DTR, 100 * kMs, true, false, {"DTR", "DTR RTS"}, KeyWatcher::kNever},
      {"nothing up", TIOCM_DTR, 0, 5000 * kMs, true, false, {}, KeyWatcher::kNever},
      {"dropped at this refresh already", TIOCM_DTR, TIOCM_DTR, 5000 * kMs, true, true, {}, KeyWatcher::kNever},
      {"no device held", TIOCM_DTR, TIOCM_DTR, 5000 * kMs, false, false, {}, KeyWatcher::kNever},
  };
  for (const Row& row : rows) {
    InProcess p;
    Pipe device;
    if (row.held) p.dog.Hold(1, device.fd());
    ASSERT_TRUE(p.watcher.Receive()) << row.name;
    p.Raise(1, row.key, row.lines, now - row.age_ns);
    KeyWatchSlot& slot = p.dog.Slot(1);
    if (row.dropped_before) slot.dropped_refresh_ns = now - row.age_ns;
    std::uint32_t drops = slot.drops;
    EXPECT_EQ(p.watcher.Patrol(now), row.next_look_ns) << row.name;
    EXPECT_EQ(p.watcher.Patrol(now), row.next_look_ns) << row.name << ": looked at again";
    EXPECT_EQ(p.io.Clears(getpid()), row.clears) << row.name;
    EXPECT_EQ(slot.drops - drops, row.clears.empty() ? 0u : 1u) << row.name << ": counted once";
    if (!row.clears.empty()) {
      EXPECT_EQ(slot.dropped_refresh_ns, now - row.age_ns) << row.name;
      EXPECT_EQ(p.io.At(0).inode, Inode(device.fd())) << row.name << ": the port held";
    }
  }
}

TEST(KeyWatcherTest, HoldsEachPortFromItsOpenToItsCloseAndGoesWhenTold) {
  InProcess p;
  Pipe a, b;
  p.dog.Hold(0, a.fd());
  close(a.fds[0]);  // the station may close its own: the watcher's copy stays
  ASSERT_TRUE(p.watcher.Receive());
  ASSERT_GE(p.watcher.Held(0), 0);
  std::uint64_t a_inode = Inode(a.fds[1]);  // a pipe's two ends share theirs
  EXPECT_EQ(Inode(p.watcher.Held(0)), a_inode);

  p.dog.Hold(0, b.fd());  // reopened: the old one goes down and is let go
  ASSERT_TRUE(p.watcher.Receive());
  EXPECT_EQ(Inode(p.watcher.Held(0)), Inode(b.fd()));
  EXPECT_EQ(p.io.Clears(getpid()), (std::vector<std::string>{"DTR RTS"}));
  EXPECT_EQ(p.io.At(0).inode, a_inode);

  p.dog.Hold(3, b.fd());
  p.dog.LetGo(0);
  ASSERT_TRUE(p.watcher.Receive());
  EXPECT_EQ(p.watcher.Held(0), -1);
  EXPECT_GE(p.watcher.Held(3), 0);
  EXPECT_EQ(p.io.Clears(getpid()).size(), 2u);

  p.dog.Stop();
  EXPECT_FALSE(p.watcher.Receive()) << "told to go";
  p.watcher.ReleaseAll();
  EXPECT_EQ(p.watcher.Held(3), -1);
  EXPECT_EQ(p.io.Clears(getpid()).size(), 3u) << "what it still held, down before it went";
  EXPECT_EQ(p.io.At(2).inode, Inode(b.fd()));
}

void WaitFor(const std::function<bool()>& condition, std::int64_t timeout_ns) {
  std::int64_t until = NowNs() + timeout_ns;
  while (!condition() && NowNs() < until) {
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
}

// The station's part: the port handed over and both lines up with the key
// on Key, refreshed now.
KeyWatchSlot& Keyed(KeyWatchdog& dog, SharedLines& io, int port, int key, int fd) {
  dog.Hold(port, fd);
  KeyWatchSlot& slot = dog.Slot(port);
  slot.key_bits = key;
  slot.refreshed_ns = NowNs();
  io.page->lines = TIOCM_DTR | TIOCM_RTS;
  slot.lines = TIOCM_DTR | TIOCM_RTS;
  return slot;
}

// The heartbeat of a tick, until Until_ns.
void RefreshEveryTick(KeyWatchSlot& slot, std::int64_t until_ns) {
  while (NowNs() < until_ns) {
    slot.refreshed_ns = NowNs();
    timespec tick{0, 3'661'667};
    nanosleep(&tick, nullptr);
  }
}

bool Gone(pid_t pid) { return kill(pid, 0) < 0 && errno == ESRCH; }

// Exited: gone, or a zombie of a parent that does not reap (an orphan's).
bool Ended(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return true;
  char text[512] = {};
  std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  const char* paren = std::strrchr(text, ')');
  return n == 0 || (paren && paren[1] == ' ' && paren[2] == 'Z');
}

TEST(KeyWatchdogTest, TheForkedWatchdogDropsKeyThenPttOfAStationThatStoodStill) {
  SharedLines io;
  KeyWatchdog dog(io);
  ASSERT_TRUE(dog.Start());
  pid_t watchdog = dog.Pid();
  ASSERT_GT(watchdog, 0);
  WaitFor([&] { return getsid(watchdog) == watchdog; }, 2'000 * kMs);
  EXPECT_EQ(getsid(watchdog), watchdog) << "a session of its own";

  Pipe device;
  KeyWatchSlot& slot = Keyed(dog, io, 2, TIOCM_DTR, device.fd());
  RefreshEveryTick(slot, NowNs() + 300 * kMs);  // never dropped while it runs
  ASSERT_EQ(io.page->count, 0u);
  std::int64_t last = NowNs();
  slot.refreshed_ns = last;  // and then it stands still
  WaitFor([&] { return slot.drops.load() == 1; }, 2'000 * kMs);
  ASSERT_EQ(slot.drops, 1u);
  std::string by = std::to_string(watchdog) + ":";
  EXPECT_EQ(io.Clears(), (std::vector<std::string>{by + "DTR", by + "DTR RTS"}));
  EXPECT_EQ(io.page->lines, 0);
  EXPECT_EQ(slot.dropped_refresh_ns, last);
  std::int64_t after_ns = io.At(0).ns - last;
  EXPECT_GE(after_ns, KeyWatcher::kStaleNs);
  EXPECT_LT(after_ns, KeyWatcher::kStaleNs + 100 * kMs) << "generous: a loaded machine";
  EXPECT_EQ(io.At(0).inode, Inode(device.fd()));

  dog.Stop();
  EXPECT_EQ(waitpid(watchdog, nullptr, WNOHANG), -1) << "reaped";
  EXPECT_TRUE(Gone(watchdog));
}

TEST(KeyWatchdogTest, AKilledStationsLinesDropAtOnce) {
  SharedLines io;
  Pipe device;
  pid_t station = fork();
  ASSERT_GE(station, 0);
  if (station == 0) {
    // The station: keyed, refreshing on every tick until it is killed.
    KeyWatchdog dog(io);
    if (!dog.Start()) _exit(1);
    KeyWatchSlot& slot = Keyed(dog, io, 0, TIOCM_RTS, device.fd());
    io.page->station = dog.Pid();
    RefreshEveryTick(slot, NowNs() + 60'000 * kMs);
    _exit(1);
  }
  WaitFor([&] { return io.page->station.load() != 0; }, 2'000 * kMs);
  pid_t watchdog = io.page->station;
  ASSERT_GT(watchdog, 0);
  timespec settle{0, 50'000'000};
  nanosleep(&settle, nullptr);
  ASSERT_EQ(io.page->count, 0u);
  std::int64_t killed = NowNs();
  kill(station, SIGKILL);
  waitpid(station, nullptr, 0);
  WaitFor([&] { return io.page->count.load() >= 2 && io.At(1).pid.load() != 0; }, 2'000 * kMs);
  std::string by = std::to_string(watchdog) + ":";
  EXPECT_EQ(io.Clears(), (std::vector<std::string>{by + "RTS", by + "DTR RTS"}));
  EXPECT_LT(io.At(1).ns - killed, 50 * kMs) << "at once, not after the 100 ms of a stop";
  WaitFor([&] { return Ended(watchdog); }, 2'000 * kMs);
  EXPECT_TRUE(Ended(watchdog)) << "left with the station";
}

}  // namespace
}  // namespace platform::host
