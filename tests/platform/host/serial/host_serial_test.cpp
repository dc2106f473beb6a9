// The tty line against a fake serial device: register bits to modem lines,
// DTR/RTS dropped on open, a device that goes away and comes back, the
// key-line watchdog on a fake clock, and its part with the watchdog process.
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "keying_wiring.h"
#include "platform/host/serial/serial_tty.h"

namespace platform::host {
namespace {

// Drives TtyLine against an in-memory ModemIo and a clock that moves when told, so that deadlines
// are met to the nanosecond without waiting. ModemControl takes the station's write, Service opens
// the device, brings its lines up to date and watches the deadlines, and Follow reads the inputs
// as the watcher would. Most tests call these by hand on one thread, so the order of the calls is
// part of what is tested. The later tests use real lock files and ptys, and the last one lets the
// line run its own threads on the real clock.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kTickNs = 3'661'667;  // 4369 / 1193181 s

class FakeClock : public HostClock {
 public:
  std::int64_t now = 5'000 * kMs;
  std::int64_t NowNs() override { return now; }
  void SleepUntilNs(std::int64_t deadline_ns) override { now = std::max(now, deadline_ns); }
  // What another thread does while one waits; a wait whose word it changed
  // ends at once, as a futex wait would.
  std::function<void()> during_wait;
  int wakes = 0;
  void WaitUntilNs(std::int64_t deadline_ns, std::atomic<std::uint32_t>& word, std::uint32_t seen) override {
    if (during_wait) during_wait();
    if (word.load() == seen) SleepUntilNs(deadline_ns);
  }
  void WakeWaiter(std::atomic<std::uint32_t>&) override { ++wakes; }
};

// Each name brings its own leading space, DTR first, so "clear" plus both bits reads "clear DTR
// RTS". The expected logs depend on this order.
std::string Names(int bits) {
  std::string s;
  if (bits & TIOCM_DTR) s += " DTR";
  if (bits & TIOCM_RTS) s += " RTS";
  return s;
}

// A serial adapter: Linux raises DTR and RTS on open and, with HUPCL, drops
// them when the last descriptor closes. Unplugged, every call fails with EIO.
class FakeDevice : public ModemIo {
 public:
  // Guards everything below it, because the last test has the line's own threads and the test
  // itself in here at once.
  std::mutex mutex;
  bool present = true;
  int absent_error = -ENOENT;  // what an open finds while not present
  bool can_wait = true;
  bool hupcl = false;
  int inputs = 0;   // TIOCM_CTS ... as the far end drives them
  int outputs = 0;  // DTR/RTS as they stand on the wire
  std::set<int> fds;
  // Counts up and is not reused, so a descriptor kept after its Close is answered with EBADF
  // instead of reaching a newer one.
  int next_fd = 10;
  std::vector<std::string> log;

  // The attempt is logged even when it fails, which lets tests count reopen attempts. DTR and RTS
  // rise just for the first descriptor; opening again while one is held leaves the wires as they
  // are.
  int Open(const std::string& path) override {
    std::lock_guard<std::mutex> g(mutex);
    log.push_back("open " + path);
    if (!present) return absent_error;
    if (fds.empty()) outputs |= TIOCM_DTR | TIOCM_RTS;
    fds.insert(next_fd);
    return next_fd++;
  }
  // Leaves no log entry and does not touch the wires, so the watcher's second descriptor does not
  // appear in the expected logs.
  int Duplicate(int fd) override {
    std::lock_guard<std::mutex> g(mutex);
    if (!fds.count(fd)) return -EBADF;
    fds.insert(next_fd);
    return next_fd++;
  }
  // Also works while the device is absent: with hupcl set, closing the last descriptor is what
  // brings the wires down after a loss.
  void Close(int fd) override {
    std::lock_guard<std::mutex> g(mutex);
    fds.erase(fd);
    if (fds.empty() && hupcl) outputs = 0;
  }
  // The caller must hold the mutex. It is not recursive, so taking it here as well would deadlock.
  int Check(int fd) {
    if (!fds.count(fd)) return -EBADF;
    return present ? 0 : -EIO;
  }
  int GetLines(int fd, int& bits) override {
    std::lock_guard<std::mutex> g(mutex);
    if (int r = Check(fd)) return r;
    // Mixes the outputs in, as TIOCMGET does on a real port, so the line has to mask out DTR and
    // RTS when it reads its inputs.
    bits = inputs | outputs;
    return 0;
  }
  int SetLines(int fd, int bits) override {
    std::lock_guard<std::mutex> g(mutex);
    if (int r = Check(fd)) return r;
    log.push_back("set" + Names(bits));
    outputs |= bits;
    return 0;
  }
  int ClearLines(int fd, int bits) override {
    std::lock_guard<std::mutex> g(mutex);
    if (int r = Check(fd)) return r;
    log.push_back("clear" + Names(bits));
    outputs &= ~bits;
    return 0;
  }
  int KeepHangupOnClose(int fd) override {
    std::lock_guard<std::mutex> g(mutex);
    if (int r = Check(fd)) return r;
    log.push_back("hupcl");
    hupcl = true;
    return 0;
  }
  void SetLowLatency(int) override {
    std::lock_guard<std::mutex> g(mutex);
    log.push_back("low latency");
  }
  int ChangeCount(int fd, std::uint64_t& count) override {
    std::lock_guard<std::mutex> g(mutex);
    count = 0;
    return Check(fd);
  }
  // Returns at once where a real driver would block until a line changes. That is what lets a test
  // call Follow on its own thread.
  int WaitForChange(int fd) override {
    std::lock_guard<std::mutex> g(mutex);
    if (int r = Check(fd)) return r;
    return can_wait ? 0 : -ENOTTY;
  }
  void WakeWaiter(std::thread&) override {}

  int Outputs() {
    std::lock_guard<std::mutex> g(mutex);
    return outputs;
  }
  // Empties the log as it returns it, so the next comparison sees just the calls made since.
  std::vector<std::string> TakeLog() {
    std::lock_guard<std::mutex> g(mutex);
    return std::exchange(log, {});
  }
};

// The line is declared last because it is built from the device and the clock and must be
// destroyed before them. After the constructor the device has two descriptors open, and its log
// still holds the opening calls; tests that compare the log take these out first.
struct Rig {
  FakeDevice device;
  FakeClock clock;
  TtyLine line;
  explicit Rig(const KeyingOptions& keying = KeyingOptions{}) : line("/dev/ttyUSB0", device, clock, keying) {
    line.Service();  // opens
    line.Follow();   // takes the watcher's descriptor and reads the lines
  }
  // Neither moves the clock nor ends a tick, so a lead or tail counted in ticks does not advance
  // here. Tick does both.
  void Write(std::uint8_t mcr) {
    line.ModemControl(mcr, 0);
    line.Service();
  }
  // One tick of the station's keyer: the write, the tick's end, the device.
  void Tick(std::uint8_t mcr) {
    clock.now += kTickNs;
    line.ModemControl(mcr, 0);
    line.TickEnded(0);
    line.Service();
  }
};


TEST(HostSerialTest, OpeningDropsTheRaisedDtrAndRtsFirstAndKeepsHangupOnClose) {
  FakeDevice device;
  FakeClock clock;
  TtyLine line("/dev/ttyUSB0", device, clock);
  line.Service();
  EXPECT_TRUE(line.IsOpen());
  EXPECT_EQ(device.outputs, 0);
  // The clear has to come straight after the open: the driver has just raised both wires, and
  // until they drop a transmitter on them would be keyed.
  std::vector<std::string> expected = {"open /dev/ttyUSB0", "clear DTR RTS", "hupcl", "low latency"};
  EXPECT_EQ(device.TakeLog(), expected);
}

TEST(HostSerialTest, InputLinesMapToModemStatusBits) {
  struct Row { int inputs; std::uint8_t msr; } rows[] = {
      {0, 0},
      {TIOCM_CTS, kMsrCts},
      {TIOCM_DSR, kMsrDsr},
      {TIOCM_RNG, kMsrRi},
      {TIOCM_CD, kMsrDcd},
      {TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD, 0xF0},
      {TIOCM_CD | TIOCM_DTR | TIOCM_RTS | TIOCM_LE, kMsrDcd},  // outputs never read back as inputs
  };
  for (const Row& row : rows) {
    Rig r;
    r.device.inputs = row.inputs;
    // The constructor has already read the lines while they were all inactive, so the new inputs
    // need another Follow to be seen.
    r.line.Follow();
    EXPECT_EQ(r.line.ModemStatus(0), row.msr) << "lines 0x" << std::hex << row.inputs;
  }
}

// The watcher notes each change of the inputs with its time: a tick run
// later, in a batch, reads the lines as they stood at its own moment.
TEST(HostSerialTest, ATickReadsTheInputsAsTheyStoodAtItsMoment) {
  Rig r;
  struct Change { std::int64_t at_ms; int inputs; } changes[] = {{10, TIOCM_CTS}, {25, 0}, {40, TIOCM_CTS | TIOCM_CD}, {41, 0}};
  std::int64_t start = r.clock.now;
  for (const Change& c : changes) {
    r.clock.now = start + c.at_ms * kMs;
    r.device.inputs = c.inputs;
    r.line.Follow();
  }
  struct Row { std::int64_t at_ms; std::uint8_t msr; } rows[] = {
      {5, 0}, {10, kMsrCts}, {24, kMsrCts}, {25, 0}, {39, 0}, {40, kMsrCts | kMsrDcd}, {41, 0}, {100, 0}};
  for (const Row& row : rows) {
    SetTickMoment(start + row.at_ms * kMs);
    EXPECT_EQ(r.line.ModemStatus(0), row.msr) << row.at_ms << " ms";
  }
  SetTickMoment(0);  // no host timer: the lines as they stand now
  r.device.inputs = TIOCM_DSR;
  r.line.Follow();
  EXPECT_EQ(r.line.ModemStatus(0), kMsrDsr);
}

TEST(HostSerialTest, ControlRegisterBitsDriveDtrAndRtsOnly) {
  struct Row { std::uint8_t mcr; int outputs; } rows[] = {
      {0x00, 0}, {0x01, TIOCM_DTR}, {0x02, TIOCM_RTS}, {0x03, TIOCM_DTR | TIOCM_RTS},
      {0x1C, 0},  // OUT1, OUT2 and loopback have no wire
      {0x1D, TIOCM_DTR},
  };
  for (const Row& row : rows) {
    Rig r;
    r.Write(row.mcr);
    EXPECT_EQ(r.device.outputs, row.outputs) << "mcr 0x" << std::hex << int(row.mcr);
  }
}

TEST(HostSerialTest, OnlyChangesOfTheLinesReachTheDevice) {
  Rig r;
  r.device.TakeLog();
  // 120 ticks of the same value, about 440 ms, must give a single "set DTR".
  for (int i = 0; i < 120; ++i) {
    r.clock.now += kTickNs;
    r.Write(0x01);
  }
  // Going from DTR to RTS in one write clears the old line before it sets the new one, so the two
  // are not up together.
  r.Write(0x02);
  r.Write(0x00);
  r.Write(0x00);
  std::vector<std::string> expected = {"set DTR", "clear DTR", "set RTS", "clear RTS"};
  EXPECT_EQ(r.device.TakeLog(), expected);
}

TEST(HostSerialTest, WatchdogDropsAKeyedLineAfterAHundredMillisecondsWithoutWrites) {
  Rig r;
  r.Write(0x03);
  std::int64_t written = r.clock.now;
  r.clock.now = written + 99 * kMs;
  // Service returns the time at which it next has to run. One millisecond before the limit that is
  // the watchdog's deadline, and the lines are still up.
  EXPECT_EQ(r.line.Service(), written + TtyLine::kWatchdogNs);
  EXPECT_EQ(r.device.outputs, TIOCM_DTR | TIOCM_RTS);
  r.clock.now = written + 100 * kMs;
  r.line.Service();
  EXPECT_EQ(r.device.outputs, 0);
  EXPECT_EQ(r.line.WatchdogDrops(), 1u);
  // The lines are already down, so a further silence has nothing to drop and must not add to the
  // count.
  r.clock.now += 500 * kMs;
  r.line.Service();
  EXPECT_EQ(r.line.WatchdogDrops(), 1u);  // counted once
  r.Write(0x01);                           // the key line written again keys again
  EXPECT_EQ(r.device.outputs, TIOCM_DTR);
}

TEST(HostSerialTest, WatchdogNeverDropsADashWrittenOnEveryTick) {
  Rig r;
  // The dash lasts about 440 ms, more than four times the watchdog's limit. Writes that change
  // nothing on the device must still renew the deadline, or the dash would be cut after about 27
  // ticks.
  for (int tick = 0; tick < 120; ++tick) {
    r.Write(0x01);
    r.clock.now += kTickNs;
    r.line.Service();
    ASSERT_EQ(r.device.outputs, TIOCM_DTR) << "tick " << tick;
  }
  r.Write(0x00);
  // Ten seconds of silence with both lines down is an ordinary pause and must not count as a drop.
  r.clock.now += 10'000 * kMs;
  r.line.Service();
  EXPECT_EQ(r.line.WatchdogDrops(), 0u);
  EXPECT_EQ(r.device.outputs, 0);
}

// A paddle's common on RTS: RTS is up from the open, through keying on DTR
// and any time without writes, and down at the end; where RTS keys or
// switches PTT it is never held.
TEST(HostSerialTest, AHeldRtsStaysUpWhateverIsKeyedAndNoWatchdogDropsIt) {
  KeyingOptions held;
  held.hold_rts = true;
  Rig r(held);
  EXPECT_EQ(r.device.outputs, TIOCM_RTS);
  for (int tick = 0; tick < 20; ++tick) r.Tick(0x01);
  EXPECT_EQ(r.device.outputs, TIOCM_DTR | TIOCM_RTS);
  r.Tick(0x00);
  r.clock.now += 10'000 * kMs;
  r.line.Service();
  EXPECT_EQ(r.device.outputs, TIOCM_RTS);
  EXPECT_EQ(r.line.WatchdogDrops(), 0u);
  r.line.Stop();
  EXPECT_EQ(r.device.outputs, 0);

  for (KeyingOptions keying : {Wiring(WireLine::kRts, WireLine::kNone), Wiring(WireLine::kDtr, WireLine::kRts)}) {
    keying.hold_rts = true;
    Rig p(keying);
    EXPECT_EQ(p.device.outputs, 0) << "RTS keys or switches PTT here";
  }
}

TEST(HostSerialTest, AFailedDeviceReadsInactiveAndIsReopenedWhenItReturns) {
  Rig r;
  r.device.inputs = TIOCM_CTS;
  r.line.Follow();
  ASSERT_EQ(r.line.ModemStatus(0), kMsrCts);
  r.Write(0x01);

  r.device.present = false;  // adapter pulled out
  // The watcher finds the loss and the inputs read inactive at once, but the port is closed by the
  // Service that follows.
  r.line.Follow();
  EXPECT_EQ(r.line.ModemStatus(0), 0);
  // Reopening is timed from here: no attempt at 499 ms, a failed one at 500 ms and a successful
  // one at 1000 ms.
  std::int64_t failed = r.clock.now;
  r.line.Service();
  EXPECT_FALSE(r.line.IsOpen());
  EXPECT_EQ(r.line.Failures(), 1u);
  // Both descriptors must be gone, the watcher's too, since one left open would hold on to the
  // lost device.
  EXPECT_TRUE(r.device.fds.empty());
  r.device.TakeLog();

  r.clock.now = failed + 499 * kMs;
  r.line.ModemControl(0x01, 0);  // the station goes on keying meanwhile
  r.line.Service();
  EXPECT_TRUE(r.device.TakeLog().empty());
  r.clock.now = failed + 500 * kMs;
  r.line.Service();
  EXPECT_EQ(r.device.TakeLog(), std::vector<std::string>{"open /dev/ttyUSB0"});

  r.device.present = true;  // plugged in again
  r.clock.now = failed + 1000 * kMs;
  // A fresh write at the moment of reopening. The one made at 499 ms is by now older than the
  // watchdog's 100 ms.
  r.line.ModemControl(0x01, 0);
  r.line.Service();
  EXPECT_TRUE(r.line.IsOpen());
  // The wires are first cleared like on any open, and then DTR is set again because the station is
  // still keying.
  std::vector<std::string> expected = {"open /dev/ttyUSB0", "clear DTR RTS", "hupcl", "low latency",
                                       "set DTR"};
  EXPECT_EQ(r.device.TakeLog(), expected);
  r.line.Follow();  // the watcher leaves the dead descriptor for the new one
  EXPECT_EQ(r.line.ModemStatus(0), kMsrCts);
  // One descriptor for the writes and one for the watcher; a third would be a leak of the old one.
  EXPECT_EQ(r.device.fds.size(), 2u);
}

TEST(HostSerialTest, ADeviceMissingAtStartReadsInactiveUntilItAppears) {
  FakeDevice device;
  FakeClock clock;
  device.present = false;
  device.inputs = TIOCM_DSR;
  TtyLine line("/dev/ttyUSB1", device, clock);
  line.Service();
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(line.ModemStatus(0), 0);
  EXPECT_FALSE(TtyLine::Answers("/dev/ttyUSB1", device));
  device.present = true;
  clock.now += TtyLine::kReopenNs;
  line.Service();
  EXPECT_TRUE(line.IsOpen());
  // No Follow has run in this test, so the open inside Service must itself read the inputs.
  EXPECT_EQ(line.ModemStatus(0), kMsrDsr);
  EXPECT_TRUE(TtyLine::Answers("/dev/ttyUSB1", device));
  // The probe by Answers opened the device a second time while the line held it, and must leave
  // the wires down.
  EXPECT_EQ(device.outputs, 0);
}

// A driver without a wait for changes is polled: about every millisecond
// while the tick reads the lines, once a second (or at the next read) once it
// has not for a second (a port that only keys).
TEST(HostSerialTest, ADriverWithoutWaitIsPolledAboutEveryMillisecondWhileRead) {
  Rig r;
  ASSERT_TRUE(r.line.WaitsForChanges());
  r.device.can_wait = false;
  r.line.Follow();
  EXPECT_FALSE(r.line.WaitsForChanges());
  std::int64_t before = r.clock.now;
  r.line.Follow();
  EXPECT_EQ(r.clock.now - before, TtyLine::kUnreadPollNs) << "never read";
  r.device.inputs = TIOCM_RNG;
  EXPECT_EQ(r.line.ModemStatus(0), 0) << "read before the poll";
  before = r.clock.now;
  r.line.Follow();
  EXPECT_EQ(r.line.ModemStatus(0), kMsrRi);
  EXPECT_EQ(r.clock.now - before, TtyLine::kPollNs) << "read";
  r.clock.now += TtyLine::kReadLapseNs;
  before = r.clock.now;
  r.line.Follow();
  EXPECT_EQ(r.clock.now - before, TtyLine::kUnreadPollNs) << "not read for a second";
  // A read while the watcher sleeps wakes it: the next poll comes at once.
  r.clock.during_wait = [&] { r.line.ModemStatus(0); };
  before = r.clock.now;
  r.line.Follow();
  EXPECT_EQ(r.clock.now, before) << "woken by the read";
  EXPECT_EQ(r.clock.wakes, 1);
  r.clock.during_wait = nullptr;
  r.line.Follow();
  EXPECT_EQ(r.clock.now - before, TtyLine::kPollNs) << "read again: polled closely";
  r.line.ModemStatus(0);
  EXPECT_EQ(r.clock.wakes, 1) << "a read wakes only a sleeping watcher";
}

TEST(HostSerialTest, EmergencyKeyUpAndStopReleaseTheLines) {
  Rig r;
  r.Write(0x03);
  // Must reach the device by itself: no Service runs between this call and the check. The line
  // stays usable, as the next write shows.
  r.line.EmergencyKeyUp();
  EXPECT_EQ(r.device.outputs, 0);
  r.Write(0x01);
  ASSERT_EQ(r.device.outputs, TIOCM_DTR);
  r.line.Stop();
  EXPECT_EQ(r.device.outputs, 0);
  EXPECT_TRUE(r.device.fds.empty());
  EXPECT_FALSE(r.line.IsOpen());
}

// With PTT wired, it goes up before the key and comes down after it, even when both change in one
// Service. The tail is counted in ticks, so a tick has to end after the cut-off before PTT can
// drop.
TEST(HostSerialTest, TheKeyLineAndPttAreTheWiresTheDescriptionNames) {
  struct Row {
    KeyingOptions keying;
    std::vector<std::string> device;  // one mark: key down, cut off, the tail's end
  } rows[] = {
      {Wiring(WireLine::kDtr, WireLine::kNone), {"set DTR", "clear DTR"}},
      {Wiring(WireLine::kRts, WireLine::kNone), {"set RTS", "clear RTS"}},
      {Wiring(WireLine::kRts, WireLine::kDtr), {"set DTR", "set RTS", "clear RTS", "clear DTR"}},
      {Wiring(WireLine::kDtr, WireLine::kRts), {"set RTS", "set DTR", "clear DTR", "clear RTS"}},
  };
  for (const Row& row : rows) {
    Rig r(row.keying);
    r.device.TakeLog();
    r.Write(kMcrDtr);
    r.Write(0);
    r.line.TickEnded(0);
    r.line.Service();
    EXPECT_EQ(r.device.TakeLog(), row.device) << "key " << int(row.keying.key) << ", ptt " << int(row.keying.ptt);
  }
}

// The watchdog process's drop of a stopped station, played here: both lines
// cleared on the device, the stale refresh noted, the drop counted.
void DroppedFromOutside(Rig& r, KeyWatchSlot& slot) {
  {
    std::lock_guard<std::mutex> g(r.device.mutex);
    r.device.outputs = 0;
  }
  slot.dropped_refresh_ns = slot.refreshed_ns.load();
  slot.drops.fetch_add(1);
  r.clock.now += 2'000 * kMs;  // the rest of the stop
}

// Key on RTS, PTT on DTR, 50 ms (14 ticks) of lead: after a stall, a lost
// device, an end or a stop that the watchdog process cut short, both lines
// are down, the key first; a transmission that goes on afterwards starts with
// a whole lead again, and a watchdog's drop counts once.
TEST(HostSerialTest, AStallALostDeviceAndAnEndDropKeyAndPttAndKeyingAgainTakesANewLead) {
  struct Row {
    const char* name;
    void (*event)(Rig& r, KeyWatchSlot& slot);
    std::vector<std::string> device;
    std::uint64_t releases;
  } rows[] = {
      {"stalled tick",
       [](Rig& r, KeyWatchSlot&) {
         r.clock.now += TtyLine::kWatchdogNs;
         r.line.Service();
       },
       {"clear RTS", "clear DTR"}, 1},
      {"lost device",
       [](Rig& r, KeyWatchSlot&) {
         r.device.present = false;
         r.line.Follow();  // the watcher finds it gone
         r.Tick(kMcrDtr);
         r.device.present = true;
         r.clock.now += TtyLine::kReopenNs;
         r.line.Service();
       },
       {"open /dev/ttyUSB0", "clear DTR RTS", "hupcl", "low latency"}, 0},
      {"an end", [](Rig& r, KeyWatchSlot&) { r.line.EmergencyKeyUp(); }, {"clear RTS", "clear DTR RTS"}, 0},
      // Resumed, the control thread runs before the late tick: the drop it
      // finds is the station's release.
      {"stopped, dropped outside, the control thread first",
       [](Rig& r, KeyWatchSlot& slot) {
         DroppedFromOutside(r, slot);
         r.line.Service();
         r.line.TickStalled();
       },
       {"clear RTS", "clear DTR RTS"}, 1},
      // The late tick first: it releases the station itself, and the drop
      // found after it is not counted again.
      {"stopped, dropped outside, the late tick first",
       [](Rig& r, KeyWatchSlot& slot) {
         DroppedFromOutside(r, slot);
         r.line.TickStalled();
       },
       {}, 1},
  };
  for (const Row& row : rows) {
    KeyWatchdog watchdog(PosixModemIo());  // not started: the test plays its part
    Rig r(Wiring(WireLine::kRts, WireLine::kDtr, 50, 200));
    r.line.WatchFrom(watchdog, 1);
    for (int tick = 0; tick < 20; ++tick) r.Tick(kMcrDtr);
    ASSERT_EQ(r.device.Outputs(), TIOCM_DTR | TIOCM_RTS) << row.name;
    r.device.TakeLog();
    row.event(r, watchdog.Slot(1));
    EXPECT_EQ(r.device.TakeLog(), row.device) << row.name;
    EXPECT_EQ(r.device.Outputs(), 0) << row.name;
    EXPECT_EQ(r.line.KeyReleases(), row.releases) << row.name;
    if (std::string(row.name) == "an end") continue;
    r.Tick(kMcrDtr);  // the keyer goes on
    EXPECT_EQ(r.device.Outputs(), TIOCM_DTR) << row.name << ": PTT first";
    for (int tick = 1; tick < 14; ++tick) r.Tick(kMcrDtr);
    EXPECT_EQ(r.device.Outputs(), TIOCM_DTR) << row.name << ": still in the lead";
    r.Tick(kMcrDtr);
    EXPECT_EQ(r.device.Outputs(), TIOCM_DTR | TIOCM_RTS) << row.name << ": the key after the lead";
    EXPECT_EQ(r.line.KeyReleases(), row.releases) << row.name;
  }
}

// What the watchdog process reads: every line up on the device is in the
// shared slot before it rises, and none is left there once it is down.
TEST(HostSerialTest, TheWatchdogProcessSeesEveryLineBeforeItGoesUp) {
  struct Watched : FakeDevice {
    KeyWatchSlot* slot = nullptr;
    std::vector<std::string> unseen;
    int SetLines(int fd, int bits) override {
      if (slot && (bits & ~slot->lines.load()) != 0) unseen.push_back("set" + Names(bits));
      return FakeDevice::SetLines(fd, bits);
    }
  };
  struct Row {
    KeyingOptions keying;
  } rows[] = {{Wiring(WireLine::kDtr, WireLine::kNone)}, {Wiring(WireLine::kRts, WireLine::kDtr, 50, 200)},
              {Wiring(WireLine::kDtr, WireLine::kRts, 100, 0)}};
  for (const Row& row : rows) {
    Watched device;
    FakeClock clock;
    KeyWatchdog watchdog(device);
    TtyLine line("/dev/ttyUSB0", device, clock, row.keying);
    line.WatchFrom(watchdog, 0);
    KeyWatchSlot& slot = watchdog.Slot(0);
    device.slot = &slot;
    line.Service();
    std::string name = "key " + std::to_string(int(row.keying.key)) + ", ptt " + std::to_string(int(row.keying.ptt));
    EXPECT_EQ(slot.key_bits, TtyLine::LinesFromMcr(static_cast<std::uint8_t>(row.keying.key))) << name;
    for (int tick = 0; tick < 200; ++tick) {
      clock.now += kTickNs;
      line.ModemControl(tick % 40 < 25 ? kMcrDtr : 0, 0);  // marks and gaps
      line.TickEnded(0);
      line.Service();
      ASSERT_EQ(device.Outputs() & ~slot.lines.load(), 0) << name << ", tick " << tick;
      if (slot.lines != 0) {
        ASSERT_EQ(slot.refreshed_ns, clock.now) << name << ": a stale stamp, tick " << tick;
      }
    }
    for (int tick = 0; tick < 200; ++tick) {
      clock.now += kTickNs;
      line.ModemControl(0, 0);
      line.TickEnded(0);
      line.Service();
    }
    EXPECT_EQ(device.Outputs(), 0) << name;
    EXPECT_EQ(slot.lines, 0) << name;
    EXPECT_TRUE(device.unseen.empty()) << name << ": " << device.unseen.front();
  }
}

TEST(HostSerialTest, ASymlinkedAdapterPluggedBackUnderAnotherNodeIsFoundAgain) {
  char pattern[] = "/tmp/host_serial_XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string by_id = dir + "/usb-Adapter_A1-if00-port0";
  // The link points at nothing real, which is enough, because the fake kernel reads the link's
  // text and does not follow it.
  ASSERT_EQ(symlink("ttyUSB0", by_id.c_str()), 0);

  // The kernel follows the name at every open; the name is there while plugged in.
  struct Kernel : FakeDevice {
    std::string node;
    int Open(const std::string& path) override {
      char target[PATH_MAX];
      ssize_t n = readlink(path.c_str(), target, sizeof target);
      {
        // The inner scope frees the mutex before FakeDevice::Open locks it again; holding it
        // across that call would deadlock.
        std::lock_guard<std::mutex> g(mutex);
        present = n > 0;
        // readlink does not end its result with a null character, so the length must be passed
        // along.
        if (present) node.assign(target, static_cast<std::size_t>(n));
      }
      return FakeDevice::Open(path);
    }
  } kernel;
  FakeClock clock;
  TtyLine line(by_id, kernel, clock);
  line.Service();
  ASSERT_TRUE(line.IsOpen());
  EXPECT_EQ(kernel.node, "ttyUSB0");

  kernel.present = false;  // pulled out: the name goes away with the node
  ASSERT_EQ(unlink(by_id.c_str()), 0);
  // Only a changed line causes a device call, so this write is what makes Service run into EIO and
  // close the port.
  line.ModemControl(kMcrDtr, 0);
  line.Service();
  EXPECT_FALSE(line.IsOpen());
  // The reopen time has come, but the link is gone. readlink fails, so the open finds the device
  // absent and the port stays closed.
  clock.now += TtyLine::kReopenNs;
  line.Service();
  EXPECT_FALSE(line.IsOpen());

  ASSERT_EQ(symlink("ttyUSB1", by_id.c_str()), 0);  // back, under another node
  clock.now += TtyLine::kReopenNs;
  line.Service();
  EXPECT_TRUE(line.IsOpen());
  EXPECT_EQ(kernel.node, "ttyUSB1");
  line.Stop();
  unlink(by_id.c_str());
  rmdir(dir.c_str());
}

// A folder standing for /sys, /var/lock and /dev.
struct HostFolder {
  std::string dir;
  SerialPaths paths;
  HostFolder() {
    char pattern[] = "/tmp/host_serial_XXXXXX";
    dir = mkdtemp(pattern);
    // The console list, the lock folder and the device folder, in that order. Lock files therefore
    // lie directly in dir, beside the console file.
    paths = {dir + "/console", dir, dir + "/dev"};
  }
  ~HostFolder() {
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }
  // The usual text of a lock file: the process id right-aligned in ten columns and a newline. That
  // is 11 characters and the terminating null, which fit the 16 bytes.
  std::string Lock(int pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", pid);
    return text;
  }
};

// Returns the id of a process that has ended. The waitpid is needed because an unreaped child
// still counts as existing. The child leaves by _exit so that it does not run the test program's
// exit handlers or flush its buffers a second time.
int DeadPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(HostSerialTest, WithoutMachineIniOnlyFreeStandardPortsAreTouched) {
  HostFolder host;
  host.Write("console", "tty0 ttyS1\n");
  // The parent process is sure to exist and is not this one, so its lock reads as held by somebody
  // else.
  host.Write("LCK..ttyS2", host.Lock(getppid()));  // a program that is running
  host.Write("LCK..ttyS3", host.Lock(DeadPid()));  // left by one that died
  FakeDevice device;
  struct Row {
    int com;
    std::string device;
  } rows[] = {{1, host.dir + "/dev/ttyS0"}, {2, ""}, {3, ""}, {4, host.dir + "/dev/ttyS3"}};
  for (const Row& row : rows) {
    device.TakeLog();
    EXPECT_EQ(FreeStandardPort(row.com, device, host.paths), row.device) << "COM" << row.com;
    std::vector<std::string> log = device.TakeLog();
    // A port in use must not even be opened, since opening alone raises DTR and RTS.
    EXPECT_EQ(!log.empty(), !row.device.empty()) << "COM" << row.com << ": opened only when free";
  }
  FakeDevice busy;  // held open exclusively by another program
  busy.present = false;
  busy.absent_error = -EBUSY;
  EXPECT_EQ(FreeStandardPort(1, busy, host.paths), "");
  EXPECT_EQ(TtyLine::ModemControlProblem("/dev/ttyUSB0", busy, host.dir),
            "/dev/ttyUSB0: in use by another program (Device or resource busy)");
}

TEST(HostSerialTest, AnOpenPortIsLockedWithOurPidAndALockedOneIsLeftAlone) {
  HostFolder host;
  FakeDevice device;
  FakeClock clock;
  std::string lock = host.dir + "/LCK..ttyUSB0";
  {
    TtyLine line("/dev/ttyUSB0", device, clock, KeyingOptions{}, host.dir);
    line.Service();
    ASSERT_TRUE(line.IsOpen());
    std::ifstream in(lock);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), host.Lock(getpid()));
    line.Stop();
    EXPECT_NE(access(lock.c_str(), F_OK), 0) << "removed when the port is closed";
  }
  // Now the lock belongs to another live process, so a new line on the same port has to stay
  // closed.
  host.Write("LCK..ttyUSB0", host.Lock(getppid()));
  device.TakeLog();
  TtyLine line("/dev/ttyUSB0", device, clock, KeyingOptions{}, host.dir);
  line.Service();
  EXPECT_FALSE(line.IsOpen());
  EXPECT_TRUE(device.TakeLog().empty()) << "not even opened";
  EXPECT_EQ(TtyLine::ModemControlProblem("/dev/ttyUSB0", device, host.dir),
            "/dev/ttyUSB0: in use by process " + std::to_string(getppid()) + " (" + lock + ")");
  EXPECT_TRUE(device.TakeLog().empty());
}

TEST(HostSerialTest, ClosingGivesThePortItsOwnHangupAndLocalFlagsBack) {
  struct Row {
    tcflag_t flags;
  } rows[] = {{0}, {HUPCL}, {CLOCAL}, {HUPCL | CLOCAL}};
  // The rows are all four combinations of the two flags, so a close that simply set or cleared
  // either one would fail in some row.
  for (const Row& row : rows) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Stays open for the whole row: the settings are read through it after the station's
    // descriptor is closed.
    int other = open(ptsname(master), O_RDWR | O_NOCTTY);  // another program's view of the port
    ASSERT_GE(other, 0);
    termios t;
    ASSERT_EQ(tcgetattr(other, &t), 0);
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(HUPCL | CLOCAL)) | row.flags;
    ASSERT_EQ(tcsetattr(other, TCSANOW, &t), 0);

    ModemIo& io = PosixModemIo();
    int fd = io.Open(ptsname(master));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(io.KeepHangupOnClose(fd), 0);
    ASSERT_EQ(tcgetattr(other, &t), 0);
    EXPECT_EQ(t.c_cflag & (HUPCL | CLOCAL), static_cast<tcflag_t>(HUPCL | CLOCAL)) << "while open";
    io.Close(fd);
    ASSERT_EQ(tcgetattr(other, &t), 0);
    EXPECT_EQ(t.c_cflag & (HUPCL | CLOCAL), row.flags) << "flags 0" << std::oct << row.flags;
    close(other);
    close(master);
  }
}

// A pty as a shell holds it: what is set on it outlives the station's close.
struct HeldPty {
  // If any step of the setup fails, other stays -1, so each test asserts it before going on.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  std::string path;
  int other = -1;
  HeldPty() {
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    path = ptsname(master);
    other = open(path.c_str(), O_RDWR | O_NOCTTY);
  }
  ~HeldPty() {
    if (other >= 0) close(other);
    if (master >= 0) close(master);
  }
  // Asks the kernel through the other descriptor. The exclusive mark belongs to the terminal, not
  // to a descriptor, so it would outlast the station's close while this one is held. A failed
  // ioctl reads as not exclusive.
  bool Exclusive() const {
    int excl = 0;
    return ioctl(other, TIOCGEXCL, &excl) == 0 && excl != 0;
  }
};

// The real device calls on a pty that answers with modem lines, so that the
// station keeps it as it keeps a serial port.
class PtyWithLines final : public ModemIo {
 public:
  std::atomic<bool> lost{false};
  // Opening, duplicating, closing and the exclusive mark go to the real calls, so what HeldPty
  // sees is the kernel's state. The line calls are answered here because a pty has no modem lines.
  ModemIo& real = PosixModemIo();
  int Open(const std::string& path) override { return real.Open(path); }
  int Duplicate(int fd) override { return real.Duplicate(fd); }
  void Close(int fd) override { real.Close(fd); }
  int GetLines(int, int& bits) override {
    bits = TIOCM_CTS;
    return lost ? -EIO : 0;
  }
  int SetLines(int, int) override { return 0; }
  int ClearLines(int, int) override { return 0; }
  int KeepHangupOnClose(int fd) override { return real.KeepHangupOnClose(fd); }
  int MakeExclusive(int fd) override { return real.MakeExclusive(fd); }
  void SetLowLatency(int) override {}
  int ChangeCount(int, std::uint64_t&) override { return -ENOTTY; }
  int WaitForChange(int) override { return -ENOTTY; }
  void WakeWaiter(std::thread&) override {}
};

TEST(HostSerialTest, ATtyWithoutModemLinesIsRefusedAndNotLeftExclusive) {
  HeldPty pty;
  ASSERT_GE(pty.other, 0);
  // The real calls are used here, and a pty refuses the modem line request. Each of the three ways
  // in must undo its exclusive mark on refusal, or other programs could be kept out of a port the
  // station does not use.
  EXPECT_NE(TtyLine::ModemControlProblem(pty.path), "");
  EXPECT_FALSE(pty.Exclusive()) << "after the check at start-up";
  EXPECT_FALSE(TtyLine::Answers(pty.path));
  EXPECT_FALSE(pty.Exclusive()) << "after the probe without MACHINE.INI";
  TtyLine line(pty.path);
  line.Service();
  EXPECT_FALSE(line.IsOpen());
  EXPECT_FALSE(pty.Exclusive()) << "after an open that found no lines";
}

TEST(HostSerialTest, AKeptPortIsExclusiveUntilEveryCloseGivesItBack) {
  for (bool lost : {false, true}) {
    HeldPty pty;
    ASSERT_GE(pty.other, 0);
    PtyWithLines io;
    TtyLine line(pty.path, io);
    line.Service();
    ASSERT_TRUE(line.IsOpen());
    EXPECT_TRUE(pty.Exclusive()) << "while the station has it";
    if (lost) {
      line.Follow();  // the watcher takes its descriptor
      io.lost = true;
      // This Follow meets the EIO, and the Service after it closes the port. With both descriptors
      // closed the exclusive mark must be gone even though the line calls were failing.
      line.Follow();
      line.Service();
      EXPECT_FALSE(line.IsOpen());
      EXPECT_FALSE(pty.Exclusive()) << "a lost port closed";
      io.lost = false;
    }
    // In the lost case the port is closed already, so Stop must also cope with having nothing
    // open.
    line.Stop();
    EXPECT_FALSE(pty.Exclusive()) << (lost ? "lost, then stopped" : "stopped");
  }
}

dev_t DeviceOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_rdev : 0;
}

// The watchdog process holds the port from every open to every close: it is
// handed the device when the station opens it, also after a loss, and lets
// it go when the station closes it, so that a pulled-out adapter is not kept.
TEST(HostSerialTest, TheWatchdogProcessHoldsThePortFromEachOpenToItsClose) {
  HeldPty pty;
  ASSERT_GE(pty.other, 0);
  PtyWithLines io;
  FakeClock clock;
  KeyWatchdog watchdog(io);
  int end = watchdog.Open();
  ASSERT_GE(end, 0);
  KeyWatcher watcher(&watchdog.Slot(0), end, io);
  TtyLine line(pty.path, io, clock);
  line.WatchFrom(watchdog, 2);
  line.Service();
  ASSERT_TRUE(line.IsOpen());
  ASSERT_TRUE(watcher.Receive());
  EXPECT_EQ(DeviceOf(watcher.Held(2)), DeviceOf(pty.other)) << "opened";

  line.Follow();
  io.lost = true;
  line.Follow();
  line.Service();
  ASSERT_FALSE(line.IsOpen());
  ASSERT_TRUE(watcher.Receive());
  EXPECT_EQ(watcher.Held(2), -1) << "lost";

  io.lost = false;
  clock.now += TtyLine::kReopenNs;
  line.Service();
  ASSERT_TRUE(line.IsOpen());
  ASSERT_TRUE(watcher.Receive());
  EXPECT_EQ(DeviceOf(watcher.Held(2)), DeviceOf(pty.other)) << "reopened";

  line.Stop();
  ASSERT_TRUE(watcher.Receive());
  EXPECT_EQ(watcher.Held(2), -1) << "stopped";
  EXPECT_FALSE(watchdog.Lost());
  watchdog.Stop();
  close(end);
}

TEST(HostSerialTest, ItsThreadsPassWritesOnAndStopCleanly) {
  FakeDevice device;
  device.can_wait = false;  // the watcher polls on the real clock
  device.inputs = TIOCM_CTS;
  TtyLine line("/dev/ttyUSB0", device);
  line.Start();
  // Checks every millisecond for up to five seconds, then once more for the result, so a slow
  // machine does not fail the test early.
  auto eventually = [](auto condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
  };
  // Written once and not renewed, so the watchdog lets DTR go after about 100 ms. The check has to
  // catch it before that, hence the short polling step.
  line.ModemControl(0x01, 0);
  EXPECT_TRUE(eventually([&] { return device.Outputs() == TIOCM_DTR; }));
  EXPECT_TRUE(eventually([&] { return line.ModemStatus(0) == kMsrCts; }));
  line.Stop();
  EXPECT_EQ(device.Outputs(), 0);
  // Locked after the call to Outputs, which takes the same mutex itself.
  std::lock_guard<std::mutex> g(device.mutex);
  EXPECT_TRUE(device.fds.empty());
}

}  // namespace
}  // namespace platform::host
