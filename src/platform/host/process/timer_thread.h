// Timer channel 0 on the host: a thread that fires the emulated PC's timer
// interrupt at the programmed rate, on absolute deadlines that never drift.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/host/process/realtime.h"

namespace platform::host {

// The host's monotonic clock and an absolute sleep on it; tests put a fake
// clock behind the same interface.
class HostClock {
 public:
  virtual ~HostClock() = default;
  virtual std::int64_t NowNs() = 0;
  // Returns at or after Deadline (at once when it has passed).
  virtual void SleepUntilNs(std::int64_t deadline_ns) = 0;
  // Returns at Deadline, or sooner once Word is no longer Seen (WakeWaiter
  // after a change of it); it may return sooner for no reason. The default
  // sleeps to the deadline.
  virtual void WaitUntilNs(std::int64_t deadline_ns, std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    (void)word;
    (void)seen;
    SleepUntilNs(deadline_ns);
  }
  virtual void WakeWaiter(std::atomic<std::uint32_t>& word) { (void)word; }
};
// CLOCK_MONOTONIC with clock_nanosleep(TIMER_ABSTIME).
HostClock& MonotonicClock();

class TimerThread {
 public:
  using Fire = void (*)(void* context);
  // Lateness histogram: one bin per microsecond; the last bin holds the rest.
  static constexpr int kHistogramBins = 20000;
  // A tick fired more than this after its deadline counts as late.
  static constexpr std::int64_t kLateNs = 500'000;
  // Ticks further behind than this are given up (the process was stopped, not
  // merely busy): catching them up would key a burst of stale timing.
  static constexpr std::int64_t kMaxCatchUpNs = 1'000'000'000;
  // A sleep is cut into slices of at most this, so that a new divisor during a
  // slow BIOS period starts the fast tick at once.
  static constexpr std::int64_t kSliceNs = 2'000'000;

  using Probe = bool (*)(void* context);
  using Hook = void (*)(void* context);
  using QuietProbe = std::uint64_t (*)(void* context);
  // Batched, the thread wakes at least this often while nothing is due, and
  // at least every kHeartbeatNs while the station keys (a wire is up: both
  // watchdogs drop a line left unrefreshed for 100 ms), unless the next tick
  // due comes within kHeartbeatReachNs of the last: a dot a little longer
  // than the heartbeat costs no wake-up of its own.
  static constexpr std::int64_t kIdleWakeNs = 1'000'000'000;
  static constexpr std::int64_t kHeartbeatNs = 50'000'000;
  static constexpr std::int64_t kHeartbeatReachNs = 65'000'000;
  // While the station keys, a long sleep ends this much before the tick's
  // moment and a short one sleeps the rest: a processor long asleep (a
  // virtual one above all) wakes some 50-100 us late, one woken a moment ago
  // at once.
  static constexpr std::int64_t kPreWakeNs = 300'000;
  // Quiet ticks looked at beyond this are as many as this.
  static constexpr std::uint64_t kQuietHorizon = 1'000'000;

  // Fire defaults to the machine's timer interrupt (vector 8 under the lock),
  // and then Keying to the machine's own.
  explicit TimerThread(HostClock& clock = MonotonicClock(), Fire fire = nullptr,
                       void* context = nullptr);
  // Whether the station keys: while it does, a late tick counts as one tick
  // and the schedule starts afresh from it, so that no mark, gap or lead is
  // played out faster than the tick. Otherwise late ticks are caught up.
  void SetKeyingProbe(Probe keying, void* context);
  // Runs before a tick fired a whole period or more late.
  void SetStallHook(Hook stalled, void* context);
  // How many of the ticks after the last one fired change nothing outside
  // (the machine's QuietUntilTick): those run in a batch, later, on their own
  // moments, and the thread wakes for the first tick after them. Without a
  // probe every tick is woken for. The machine's own fire sets the machine's.
  void SetQuietProbe(QuietProbe quiet, void* context);
  // Whether a wire is up that a watchdog watches: batched, the thread then
  // wakes at least every kHeartbeatNs. The machine's own fire sets the machine's.
  void SetWatchedProbe(Probe watched, void* context);
  // The thread looks at what is due again at once (an input changed).
  void Wake();
  // Runs every tick due by now, as the thread would on waking (the lock
  // held: the machine's catch-up as its lock is taken).
  void RunDue();
  ~TimerThread();
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  // Registers as the machine's divisor listener, takes the current divisor and
  // starts the thread, with real-time priority where the system grants it.
  void Start();
  // Stops the thread and withdraws the listener; no tick runs after it returns.
  void Stop();
  // Holds the ticks (while the process is suspended); Resume starts a fresh
  // schedule from now instead of catching up the time away.
  void Pause();
  void Resume();

  // A new divisor (0 = 65536): the next tick comes one new period after now.
  void SetDivisor(std::uint32_t divisor);
  // One turn of the thread: waits for the next deadline and fires that tick;
  // a tick already due fires at once, so late ticks are caught up back to
  // back, but while the station keys. Returns false, without firing, when
  // stopping or paused before the tick is due.
  bool Step();

  bool RealTime() const { return grant_.real_time; }
  // The scheduling the thread got at Start, and by whose leave.
  const RealTimeGrant& Grant() const { return grant_; }
  std::uint64_t Ticks() const { return ticks_.load(std::memory_order_relaxed); }
  std::uint64_t LateTicks() const { return late_.load(std::memory_order_relaxed); }
  // Ticks fired after the following tick's deadline had already passed.
  std::uint64_t MissedTicks() const { return missed_.load(std::memory_order_relaxed); }
  // Ticks given up: after a stall longer than kMaxCatchUpNs, or while keying.
  std::uint64_t SkippedTicks() const { return skipped_.load(std::memory_order_relaxed); }
  // Ticks run in a batch after their moment, as planned (not late).
  std::uint64_t BatchedTicks() const { return batched_.load(std::memory_order_relaxed); }
  // Times the thread woke up (a sleep that ended).
  std::uint64_t Wakeups() const { return wakeups_.load(std::memory_order_relaxed); }
  std::int64_t MaxLatenessNs() const { return max_lateness_ns_.load(std::memory_order_relaxed); }
  // The lateness below which the fraction Q of the ticks lay, in microseconds
  // (read it after Stop or Pause).
  double LatenessPercentileUs(double q) const;
  void ResetStats();
  // Host time since channel 0 was last programmed.
  std::int64_t NsSinceProgrammed() const;
  // Host time since the program first programmed channel 0 after Start (or
  // since Start, before it did): the record log's clock. The station sets its
  // fast tick once, and its return to the BIOS rate at the end leaves this
  // clock running on.
  // Inside a tick, the tick's moment (its scheduled time where it ran in a
  // batch) rather than the clock's.
  std::int64_t NsSinceFirstProgrammed() const;
  // Ideal moment of the K-th tick of the current schedule (K = 1 is the first).
  std::int64_t DeadlineNs(std::uint64_t k) const;

 private:
  static void OnDivisor(std::uint32_t divisor, void* context);
  void Run();
  void Account(std::int64_t lateness_ns, std::int64_t period_ns);
  void TakeNewSchedule();
  // Quiet ticks after the last one fired, bounded.
  std::uint64_t QuietAhead();
  // When the thread must look again: the first tick that is not quiet, or
  // sooner while it batches (kIdleWakeNs, kHeartbeatNs). Lock held.
  std::int64_t NextWakeNs();
  // The due ticks, the lock held.
  void RunDueLocked();

  HostClock& clock_;
  Fire fire_;
  void* context_;
  Probe keying_ = nullptr;
  void* keying_context_ = nullptr;
  QuietProbe quiet_ = nullptr;
  void* quiet_context_ = nullptr;
  Probe watched_ = nullptr;
  void* watched_context_ = nullptr;
  bool catch_up_installed_ = false;
  std::int64_t last_fire_ns_ = 0;     // under the lock
  std::int64_t planned_wake_ns_ = 0;  // when the thread last meant to look, under the lock
  std::atomic<std::uint32_t> wake_word_{0};
  std::atomic<bool> waiting_long_{false};  // asleep past the next tick's moment
  Hook stalled_ = nullptr;
  void* stalled_context_ = nullptr;

  // Schedule: tick K of it is due at origin + K * divisor / 1193181 s.
  std::int64_t origin_ns_ = 0;
  std::uint32_t divisor_ = 65536;
  std::uint64_t k_ = 0;
  // A new schedule handed over by SetDivisor (any thread, lock held or not).
  std::atomic<bool> rebase_{false};
  std::atomic<std::uint32_t> pending_divisor_{65536};
  std::atomic<std::int64_t> programmed_ns_{0};
  std::atomic<std::int64_t> first_programmed_ns_{-1};  // -1: not yet
  std::atomic<std::int64_t> started_ns_{0};

  std::atomic<bool> stop_{false};
  std::atomic<bool> pause_{false};
  bool paused_ = false;  // the thread is holding, under mutex_
  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread thread_;
  pid_t tid_ = 0;  // the thread's kernel id, under mutex_
  RealTimeGrant grant_;

  bool wake_for_tick_ = false;  // the planned wake is a tick's moment, not a heartbeat
  std::atomic<std::uint64_t> ticks_{0}, late_{0}, missed_{0}, skipped_{0}, batched_{0}, wakeups_{0};
  std::atomic<std::int64_t> max_lateness_ns_{0};
  std::vector<std::uint32_t> histogram_;  // allocated once, at construction
};

}  // namespace platform::host
