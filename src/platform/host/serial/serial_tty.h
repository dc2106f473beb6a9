// A COM port backed by a host serial device: its modem lines through the tty
// driver, followed and driven by threads of its own so the tick never waits.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/host/serial/key_watchdog.h"
#include "platform/host/serial/keying_lines.h"
#include "platform/lines/level_history.h"
#include "platform/host/process/timer_thread.h"
#include "platform/machine.h"

namespace platform::host {

// The tty driver calls the line needs, one each, so that tests can stand in
// for the hardware. Results are 0 or -errno; line bits are TIOCM_* bits.
class ModemIo {
 public:
  virtual ~ModemIo() = default;
  // open(2) with O_RDWR | O_NONBLOCK | O_NOCTTY: a descriptor or -errno.
  virtual int Open(const std::string& path) = 0;
  virtual int Duplicate(int fd) = 0;
  virtual void Close(int fd) = 0;
  virtual int GetLines(int fd, int& bits) = 0;    // TIOCMGET
  virtual int SetLines(int fd, int bits) = 0;     // TIOCMBIS
  virtual int ClearLines(int fd, int bits) = 0;   // TIOCMBIC; async-signal-safe
  // HUPCL (the kernel drops DTR and RTS at the last close, also when the
  // process is killed) and CLOCAL (DCD is an input here, not a carrier whose
  // loss would hang the line up).
  virtual int KeepHangupOnClose(int fd) = 0;
  // ASYNC_LOW_LATENCY where the driver has it; without it nothing is lost.
  virtual void SetLowLatency(int fd) = 0;
  // TIOCEXCL on a port that is kept: no second program opens it meanwhile.
  virtual int MakeExclusive(int) { return 0; }
  // Changes of CTS, DSR, RI and DCD so far (TIOCGICOUNT).
  virtual int ChangeCount(int fd, std::uint64_t& count) = 0;
  // TIOCMIWAIT on the four input lines; -EINTR when woken by WakeWaiter,
  // -ENOTTY or -EINVAL where the driver cannot wait.
  virtual int WaitForChange(int fd) = 0;
  virtual void WakeWaiter(std::thread& waiter) = 0;
};
// The real device calls. KeepHangupOnClose remembers the port's own HUPCL and
// CLOCAL, and MakeExclusive that the port was made exclusive; Close of that
// descriptor gives the flags back and clears the exclusive mode (TIOCNXCL),
// which otherwise outlives the close on a tty that others hold open.
ModemIo& PosixModemIo();

// Where the host keeps what says whether a serial port is free; tests put
// folders of their own here.
struct SerialPaths {
  std::string console_active = "/sys/class/tty/console/active";  // "tty0 ttyS0"
  std::string lock_dir = "/var/lock";                            // UUCP lock files, LCK..ttyS0
  std::string dev_dir = "/dev";
};
const SerialPaths& SystemSerialPaths();

// The UUCP lock of a port: a file LCK..<node> holding the owner's pid as ten
// right-aligned digits and a line end. A lock whose process is gone is stale.
class PortLock {
 public:
  PortLock() = default;
  ~PortLock() { Release(); }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  // The live process other than this one that holds the lock of Node, or 0.
  static int Holder(const std::string& lock_dir, const std::string& node);
  // Takes the lock (a stale one is replaced). False when another process
  // holds it; a lock folder that cannot be written locks nothing and is no
  // reason to leave the port alone.
  bool Take(const std::string& lock_dir, const std::string& node);
  void Release();
  bool Held() const { return !path_.empty(); }

 private:
  std::string path_;
};

// The node a device name stands for at this moment (a by-id name followed),
// as lock files name it: "ttyUSB0".
std::string DeviceNode(const std::string& device);

// Without MACHINE.INI, COMn is ttyS(n-1) where that port is free: not the
// system console, not locked or held open exclusively by another program,
// and answering with its lines. Returns the device, or empty.
std::string FreeStandardPort(int com, ModemIo& io, const SerialPaths& paths);

class TtyLine final : public LineBackend {
 public:
  // A raised line (key or PTT) not refreshed for this long is dropped: the
  // station rewrites its key line on every tick of a mark, and every tick
  // refreshes what the lead and the tail hold up.
  static constexpr std::int64_t kWatchdogNs = 100'000'000;
  static constexpr std::int64_t kReopenNs = 500'000'000;
  static constexpr std::int64_t kPollNs = 1'000'000;
  // Where the driver cannot wait for a change: polled every kPollNs while the
  // tick has read the lines within kReadLapseNs, else every kUnreadPollNs or
  // as soon as the tick reads them again.
  static constexpr std::int64_t kReadLapseNs = 1'000'000'000;
  static constexpr std::int64_t kUnreadPollNs = 1'000'000'000;

  // With a lock folder the port is locked while it is open.
  explicit TtyLine(std::string path, ModemIo& io = PosixModemIo(), HostClock& clock = MonotonicClock(),
                   const KeyingOptions& keying = KeyingOptions{}, std::string lock_dir = "");
  ~TtyLine() override;
  TtyLine(const TtyLine&) = delete;
  TtyLine& operator=(const TtyLine&) = delete;

  // Watched from outside as Port of the watchdog process, which is then
  // handed the device at every open: call before Start. The watchdog
  // outlives the line.
  void WatchFrom(KeyWatchdog& watchdog, int port);
  // Opens the device (a missing one is retried) and starts the threads.
  void Start();
  // Drops DTR and RTS, stops the threads and closes the device.
  void Stop();

  std::uint8_t ModemStatus(std::uint64_t tick) override;
  void ModemControl(std::uint8_t mcr, std::uint64_t tick) override;
  std::uint64_t KeyReleases() const override { return WatchdogDrops(); }
  void TickEnded(std::uint64_t tick) override;
  void HoldPtt(bool on) override { keying_.HoldPtt(on); }
  void SetPttLeadMs(int lead_ms) override { keying_.SetLeadMs(lead_ms); }
  void CutKeying() override;
  bool KeyingBusy() const override { return keying_.Busy(); }
  int KeyDelayTicks() const override { return keying_.DelayTicks(); }
  std::uint64_t QuietTicks() const override { return keying_.QuietTicks(); }
  // A tick that comes late: a wire left up longer than the watchdog allows
  // counts as dropped before that tick keys (the character is given up).
  void TickStalled();
  // Both wires down at once, the delay line emptied and the tail not waited
  // for (the process is being suspended), with the interrupt lock held.
  void DropWires();
  // Key, then PTT, off at once, from a crash or signal handler: no locks.
  void EmergencyKeyUp();

  // One pass of the control thread: opens the device when due, passes a new
  // DTR/RTS state on, drops a stale keyed line. Returns when to run it next.
  std::int64_t Service();
  // One pass of the watcher: reads the input lines, then waits for a change
  // (or the poll interval where the driver cannot wait). False when it has no
  // device to follow.
  bool Follow();

  const std::string& Path() const { return path_; }
  bool IsOpen() const { return fd_.load(std::memory_order_relaxed) >= 0; }
  bool WaitsForChanges() const { return waits_; }
  // A change of the input lines tells the host at once (a paddle's contacts:
  // the tick that reads it keys), rather than waiting for the next batch.
  void WakeOnInputChange(bool on) { wakes_on_change_ = on; }
  bool WakesOnInputChange() const { return wakes_on_change_; }
  // The control thread asks for real-time priority as it starts (the host's
  // ports; tests leave it off).
  void KeyInRealTime(bool on) { real_time_ = on; }
  std::uint64_t WatchdogDrops() const { return watchdog_drops_.load(std::memory_order_relaxed); }
  std::uint64_t Failures() const { return failures_.load(std::memory_order_relaxed); }

  // Register bits to tty line bits and back.
  static std::uint8_t MsrFromLines(int lines);
  static int LinesFromMcr(std::uint8_t mcr);
  // Whether a device opens and reports its lines (DTR and RTS dropped again).
  static bool Answers(const std::string& path, ModemIo& io = PosixModemIo());
  // Why a device that is there cannot be keyed ("/dev/pts/3: no modem
  // lines ..."), or empty: it works, or it is missing and will be retried.
  // A port another program holds is left alone and named as the problem.
  static std::string ModemControlProblem(const std::string& path, ModemIo& io = PosixModemIo(),
                                         const std::string& lock_dir = "");

 private:
  void Fail(std::int64_t now);
  // After a drop by the watchdog process: the device's lines as they now are.
  void TakeOutsideDrop(int fd);
  // Hands the wires the keying interface wants to the control thread.
  void Publish();
  void WatcherLost();
  void ControlLoop();
  void WatchLoop();

  // Opens the device with its lock held. A descriptor, or -errno.
  int OpenLocked();
  void CloseDevice(int fd);

  std::string path_;
  ModemIo& io_;
  HostClock& clock_;
  std::string lock_dir_;
  PortLock lock_;  // the control thread's, beside its descriptor

  // Worked by the tick (under the interrupt lock).
  KeyingLines keying_;
  int key_line_bits_ = 0;  // TIOCM bits of the key line and of PTT
  int ptt_line_bits_ = 0;
  int held_bits_ = 0;  // up while the port is open, whatever is keyed

  // The input lines as last seen, and their changes with the time each was
  // seen, so that a tick run later in a batch reads them as they stood at its
  // own moment. Written by the threads (under inputs_mutex_), read by the tick.
  void NoteInputs(std::uint8_t msr);
  std::mutex inputs_mutex_;
  LevelHistory<256> inputs_;
  bool wakes_on_change_ = false;
  bool real_time_ = false;
  std::atomic<std::int64_t> last_read_ns_{INT64_MIN / 2};  // the tick's last look at the inputs
  std::atomic<std::uint32_t> unread_wait_{0};  // 1: the watcher sleeps until the tick reads

  // Written by the tick, read by the threads.
  std::atomic<std::uint8_t> msr_{0};
  std::atomic<std::uint8_t> wires_{0};  // as modem control bits
  // The last refresh of a raised wire and what stands on the device, in the
  // page shared with the watchdog process once watched from outside.
  KeyWatchSlot own_slot_;
  KeyWatchSlot* slot_ = &own_slot_;
  std::atomic<bool> watchdog_tripped_{false};  // a rewrite must wake the control thread
  std::atomic<bool> keyed_up_{false};          // EmergencyKeyUp cleared the device's lines
  std::atomic<bool> release_{false};           // watchdog or lost device: the tick starts afresh
  sem_t control_wake_;

  // The control thread's device; the watcher works on a duplicate of its own,
  // so that each side closes only what it opened.
  std::atomic<int> fd_{-1};
  int device_lines_ = 0;  // DTR/RTS as last set on the device
  KeyWatchdog* watchdog_ = nullptr;
  int watch_port_ = 0;
  std::uint32_t outside_drops_ = 0;  // the watchdog process's drops taken
  std::int64_t next_open_ns_ = 0;
  std::atomic<std::uint32_t> generation_{0};  // one per successful open
  std::atomic<int> handover_fd_{-1};
  std::atomic<std::uint32_t> handover_generation_{0};
  std::atomic<bool> watcher_lost_{false};

  int watch_fd_ = -1;
  std::uint32_t watch_generation_ = 0;
  bool waits_ = true;  // the driver supports TIOCMIWAIT
  sem_t watch_wake_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> watcher_done_{false};
  std::thread control_, watcher_;
  std::atomic<std::uint64_t> watchdog_drops_{0}, failures_{0};
};

}  // namespace platform::host
