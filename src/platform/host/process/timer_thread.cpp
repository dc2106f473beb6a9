// Timer channel 0 on the host: absolute deadlines computed from the schedule's
// origin (never by adding periods up), late ticks caught up back to back
// but while the station keys.
#include "platform/host/process/timer_thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/machine.h"

namespace platform::host {

namespace {

class Monotonic final : public HostClock {
 public:
  std::int64_t NowNs() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  void SleepUntilNs(std::int64_t deadline_ns) override {
    timespec ts{static_cast<time_t>(deadline_ns / 1'000'000'000),
                static_cast<long>(deadline_ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
  // A futex on the word, with an absolute timeout on the monotonic clock.
  void WaitUntilNs(std::int64_t deadline_ns, std::atomic<std::uint32_t>& word, std::uint32_t seen) override {
    timespec ts{static_cast<time_t>(deadline_ns / 1'000'000'000),
                static_cast<long>(deadline_ns % 1'000'000'000)};
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, &ts,
            nullptr, FUTEX_BITSET_MATCH_ANY);
  }
  void WakeWaiter(std::atomic<std::uint32_t>& word) override {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
  }
};

void MachineTimerInterrupt(void*) { TimerInterrupt(); }
bool MachineKeying(void*) { return Keying(); }
bool MachineWatched(void*) { return WiresBusy(); }
std::uint64_t MachineQuiet(void*) {
  std::uint64_t until = QuietUntilTick(), fired = TicksSinceProgrammed();
  return until > fired ? until - fired : 0;
}
void MachineWake(void* context) { static_cast<TimerThread*>(context)->Wake(); }
void MachineCatchUp(void* context) { static_cast<TimerThread*>(context)->RunDue(); }

// A zero divisor must not get past here: each deadline would equal the origin, and Step would
// divide by a period of zero.
std::uint32_t Normalised(std::uint32_t divisor) { return divisor == 0 ? 65536u : divisor; }

// Rounded down to whole nanoseconds, 999848 for divisor 1193. It only grades lateness; deadlines
// come from DeadlineNs, where the loss would add up.
std::int64_t PeriodNs(std::uint32_t divisor) {
  return static_cast<std::int64_t>(divisor) * 1'000'000'000 / kPitHz;
}

}  // namespace

HostClock& MonotonicClock() {
  static Monotonic clock;
  return clock;
}

TimerThread::TimerThread(HostClock& clock, Fire fire, void* context)
    : clock_(clock), fire_(fire ? fire : MachineTimerInterrupt), context_(context),
      histogram_(kHistogramBins, 0) {
  if (!fire) {
    keying_ = MachineKeying;
    quiet_ = MachineQuiet;
    watched_ = MachineWatched;
  }
  origin_ns_ = clock_.NowNs();
  programmed_ns_ = origin_ns_;
  last_fire_ns_ = origin_ns_;
  started_ns_ = origin_ns_;
}

TimerThread::~TimerThread() { Stop(); }

void TimerThread::SetKeyingProbe(Probe keying, void* context) {
  keying_ = keying;
  keying_context_ = context;
}

void TimerThread::SetStallHook(Hook stalled, void* context) {
  stalled_ = stalled;
  stalled_context_ = context;
}

void TimerThread::SetQuietProbe(QuietProbe quiet, void* context) {
  quiet_ = quiet;
  quiet_context_ = context;
}

void TimerThread::SetWatchedProbe(Probe watched, void* context) {
  watched_ = watched;
  watched_context_ = context;
}

void TimerThread::Wake() {
  wake_word_.fetch_add(1, std::memory_order_release);
  if (waiting_long_.load(std::memory_order_acquire)) clock_.WakeWaiter(wake_word_);
}

void TimerThread::OnDivisor(std::uint32_t divisor, void* context) {
  static_cast<TimerThread*>(context)->SetDivisor(divisor);
}

void TimerThread::SetDivisor(std::uint32_t divisor) {
  std::int64_t now = clock_.NowNs();
  pending_divisor_.store(Normalised(divisor), std::memory_order_relaxed);
  programmed_ns_.store(now, std::memory_order_relaxed);
  std::int64_t unset = -1;
  first_programmed_ns_.compare_exchange_strong(unset, now, std::memory_order_relaxed);
  rebase_.store(true, std::memory_order_release);
  Wake();
}

std::int64_t TimerThread::DeadlineNs(std::uint64_t k) const {
  // 128 bits: K times the divisor times 1e9 outgrows 64 bits after some weeks.
  unsigned __int128 n = static_cast<unsigned __int128>(k) * divisor_ * 1'000'000'000u;
  // Dividing last keeps each deadline within a nanosecond of the ideal, however large k grows.
  return origin_ns_ + static_cast<std::int64_t>(n / kPitHz);
}

std::int64_t TimerThread::NsSinceProgrammed() const {
  return clock_.NowNs() - programmed_ns_.load(std::memory_order_relaxed);
}

std::int64_t TimerThread::NsSinceFirstProgrammed() const {
  std::int64_t first = first_programmed_ns_.load(std::memory_order_relaxed);
  // What a tick does happens at the tick's moment, also where it ran later in a batch.
  std::int64_t moment = InTimerInterrupt() ? TickMomentNs() : 0;
  return (moment != 0 ? moment : clock_.NowNs()) - (first < 0 ? started_ns_.load(std::memory_order_relaxed) : first);
}

void TimerThread::Start() {
  if (thread_.joinable()) return;
  stop_ = false;
  pause_ = false;
  {
    InterruptsOff off(InterruptLock());
    SetDivisor(TimerDivisor());
    started_ns_.store(programmed_ns_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    first_programmed_ns_.store(-1, std::memory_order_relaxed);  // taking over the divisor programs nothing
    SetDivisorListener(OnDivisor, this);
    last_fire_ns_ = clock_.NowNs();
    if (fire_ == MachineTimerInterrupt) {
      SetTimerWake(MachineWake, this);
      SetCatchUp(MachineCatchUp, this);
      catch_up_installed_ = true;
    }
  }
  tid_ = 0;
  thread_ = std::thread([this] { Run(); });
  pid_t tid;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return tid_ != 0; });
    tid = tid_;
  }
  grant_ = MakeRealTime(thread_.native_handle(), tid, kTimerPriority, true);
}

void TimerThread::Stop() {
  if (!thread_.joinable()) return;
  {
    InterruptsOff off(InterruptLock());
    SetDivisorListener(nullptr, nullptr);
    if (catch_up_installed_) {
      SetCatchUp(nullptr, nullptr);
      SetTimerWake(nullptr, nullptr);
      catch_up_installed_ = false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  Wake();
  thread_.join();
}

void TimerThread::Pause() {
  std::unique_lock<std::mutex> lock(mutex_);
  pause_ = true;
  if (!thread_.joinable()) return;
  Wake();
  cv_.wait(lock, [this] { return paused_ || stop_; });
}

void TimerThread::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pause_ = false;
  }
  cv_.notify_all();
}

void TimerThread::Run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tid_ = static_cast<pid_t>(syscall(SYS_gettid));
  }
  cv_.notify_all();
  // A futex wait ends up to the thread's timer slack (50 us by default, also
  // under SCHED_FIFO) after its deadline: the tick's moment is kept to the
  // microsecond.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  prctl(PR_SET_NAME, "tick", 0UL, 0UL, 0UL);
  while (!stop_.load(std::memory_order_relaxed)) {
    if (pause_.load(std::memory_order_relaxed)) {
      std::unique_lock<std::mutex> lock(mutex_);
      paused_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !pause_ || stop_; });
      paused_ = false;
      lock.unlock();
      InterruptsOff off(InterruptLock());
      origin_ns_ = clock_.NowNs();
      k_ = 0;
      last_fire_ns_ = origin_ns_;
      continue;
    }
    Step();
  }
}

void TimerThread::TakeNewSchedule() {
  if (!rebase_.exchange(false, std::memory_order_acquire)) return;
  divisor_ = pending_divisor_.load(std::memory_order_relaxed);
  origin_ns_ = programmed_ns_.load(std::memory_order_relaxed);
  k_ = 0;
}

std::uint64_t TimerThread::QuietAhead() {
  if (!quiet_) return 0;
  std::uint64_t quiet = quiet_(quiet_context_);
  return quiet < kQuietHorizon ? quiet : kQuietHorizon;
}

std::int64_t TimerThread::NextWakeNs() {
  TakeNewSchedule();
  std::int64_t tick = DeadlineNs(k_ + 1 + QuietAhead());
  std::int64_t wake = tick;
  if (quiet_) {
    bool watched = watched_ && watched_(watched_context_);
    std::int64_t batch_ns = watched ? kHeartbeatNs : kIdleWakeNs;
    if (!watched || tick > last_fire_ns_ + kHeartbeatReachNs)
      wake = std::min(wake, std::max(last_fire_ns_ + batch_ns, DeadlineNs(k_ + 1)));
  }
  wake_for_tick_ = wake == tick;
  planned_wake_ns_ = wake;
  return wake;
}

bool TimerThread::Step() {
  std::int64_t wake;
  std::uint32_t seen;
  for (;;) {
    seen = wake_word_.load(std::memory_order_acquire);
    bool precise;
    {
      InterruptsOff off(InterruptLock());
      wake = NextWakeNs();
      precise = wake_for_tick_ && keying_ && keying_(keying_context_);
    }
    std::int64_t now = clock_.NowNs();
    if (now >= wake) break;
    if (stop_.load(std::memory_order_relaxed) || pause_.load(std::memory_order_relaxed)) return false;
    // A sleep past the next tick's moment is cut short by a wake; a short one
    // is in slices, so that a new divisor during a slow BIOS period starts at once.
    bool long_wait = quiet_ != nullptr && !(precise && wake - now <= 2 * kPreWakeNs);
    std::int64_t until = !long_wait && wake - now > 2 * kSliceNs ? now + kSliceNs : wake;
    if (long_wait && precise) until = wake - kPreWakeNs;
    waiting_long_.store(long_wait, std::memory_order_release);
    if (long_wait) {
      clock_.WaitUntilNs(until, wake_word_, seen);
    } else {
      clock_.SleepUntilNs(until);
    }
    waiting_long_.store(false, std::memory_order_relaxed);
    wakeups_.fetch_add(1, std::memory_order_relaxed);
    if (clock_.NowNs() >= wake) break;  // else woken early, or a slice: look again
  }
  std::uint64_t before = ticks_.load(std::memory_order_relaxed);
  {
    InterruptsOff off(InterruptLock());  // the machine's catch-up runs them as the lock is taken
    if (!catch_up_installed_) RunDueLocked();
  }
  return ticks_.load(std::memory_order_relaxed) != before;
}

void TimerThread::RunDue() { RunDueLocked(); }

void TimerThread::RunDueLocked() {
  // Held while the process is suspended; the end runs no tick any more.
  if (pause_.load(std::memory_order_relaxed) || stop_.load(std::memory_order_relaxed)) return;
  TakeNewSchedule();
  std::int64_t now = clock_.NowNs();
  std::int64_t period_ns = PeriodNs(divisor_);
  // Schedule index of the first tick that is not quiet.
  std::uint64_t live = k_ + 1 + QuietAhead();
  // Later than the thread meant to look by a period or more: the process
  // stood still. The stall is told before the batch runs, as the watchdog
  // would judge the wires before those ticks refresh them.
  if (stalled_ && DeadlineNs(k_ + 1) <= now && k_ + 1 < live &&
      now - std::max(planned_wake_ns_, DeadlineNs(k_ + 1)) >= period_ns)
    stalled_(stalled_context_);
  while (DeadlineNs(k_ + 1) <= now) {
    std::int64_t due = DeadlineNs(k_ + 1);
    if (k_ + 1 < live) {
      // A quiet tick after its moment, as planned: on its own moment, not late.
      SetTickMoment(due);
      fire_(context_);
      ++k_;
      ticks_.fetch_add(1, std::memory_order_relaxed);
      batched_.fetch_add(1, std::memory_order_relaxed);
      live = k_ + 1 + QuietAhead();
      last_fire_ns_ = now;
      continue;
    }
    now = clock_.NowNs();
    std::int64_t lateness_ns = now - due;
    bool late = lateness_ns >= period_ns;
    if (late && stalled_) stalled_(stalled_context_);
    // Caught up while the station keys, the ticks missed would key their marks
    // and gaps in microseconds: they are given up, and the next tick comes a
    // whole period after this one.
    bool keying = late && keying_ && keying_(keying_context_);
    if (keying || lateness_ns > kMaxCatchUpNs) {
      // Every tick already due but the last one is given up.
      auto behind = static_cast<std::uint64_t>(lateness_ns / period_ns);
      while (behind > 0 && DeadlineNs(k_ + 1 + behind) > now) --behind;
      k_ += behind;
      skipped_.fetch_add(behind, std::memory_order_relaxed);
      if (!keying) lateness_ns = now - DeadlineNs(k_ + 1);
    }
    SetTickMoment(now);
    fire_(context_);
    ++k_;
    if (keying) {
      origin_ns_ = now;
      k_ = 0;
    }
    Account(lateness_ns, period_ns);
    last_fire_ns_ = now;
    live = k_ + 1 + QuietAhead();
    now = clock_.NowNs();
  }
  // Outside a tick the lines read as they stand now.
  SetTickMoment(0);
}

void TimerThread::Account(std::int64_t lateness_ns, std::int64_t period_ns) {
  ticks_.fetch_add(1, std::memory_order_relaxed);
  if (lateness_ns < 0) lateness_ns = 0;
  if (lateness_ns > kLateNs) late_.fetch_add(1, std::memory_order_relaxed);
  if (lateness_ns >= period_ns) missed_.fetch_add(1, std::memory_order_relaxed);
  if (lateness_ns > max_lateness_ns_.load(std::memory_order_relaxed))
    max_lateness_ns_.store(lateness_ns, std::memory_order_relaxed);
  // 1234567 ns goes to bin 1234; from 19999 us up, everything shares the last bin.
  std::int64_t bin = std::min<std::int64_t>(lateness_ns / 1000, kHistogramBins - 1);
  ++histogram_[static_cast<std::size_t>(bin)];
}

double TimerThread::LatenessPercentileUs(double q) const {
  std::uint64_t total = 0;
  for (std::uint32_t c : histogram_) total += c;
  if (total == 0) return 0;
  auto wanted = static_cast<std::uint64_t>(q * static_cast<double>(total));
  // Keeps q = 1 on the last tick. With four ticks in bins 1, 2, 3 and 9, q = 0.5 gives 3 and q = 1
  // gives 9.
  if (wanted >= total) wanted = total - 1;
  std::uint64_t seen = 0;
  for (int i = 0; i < kHistogramBins; ++i) {
    seen += histogram_[static_cast<std::size_t>(i)];
    if (seen > wanted) return i;
  }
  return kHistogramBins - 1;
}

void TimerThread::ResetStats() {
  ticks_ = 0;
  late_ = 0;
  missed_ = 0;
  skipped_ = 0;
  max_lateness_ns_ = 0;
  // The bins are not atomic, unlike the counters, so reset them only while no tick can run.
  std::fill(histogram_.begin(), histogram_.end(), 0);
}

}  // namespace platform::host
