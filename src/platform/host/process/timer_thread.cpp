// Timer channel 0 on the host: absolute deadlines computed from the schedule's
// origin (never by adding periods up), late ticks caught up back to back
// but while the station keys.
#include "platform/host/process/timer_thread.h"

#include <pthread.h>
#include <sched.h>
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
};

void MachineTimerInterrupt(void*) { TimerInterrupt(); }
bool MachineKeying(void*) { return Keying(); }

std::uint32_t Normalised(std::uint32_t divisor) { return divisor == 0 ? 65536u : divisor; }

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
  if (!fire) keying_ = MachineKeying;
  origin_ns_ = clock_.NowNs();
  programmed_ns_ = origin_ns_;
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
}

std::int64_t TimerThread::DeadlineNs(std::uint64_t k) const {
  // 128 bits: K times the divisor times 1e9 outgrows 64 bits after some weeks.
  unsigned __int128 n = static_cast<unsigned __int128>(k) * divisor_ * 1'000'000'000u;
  return origin_ns_ + static_cast<std::int64_t>(n / kPitHz);
}

std::int64_t TimerThread::NsSinceProgrammed() const {
  return clock_.NowNs() - programmed_ns_.load(std::memory_order_relaxed);
}

std::int64_t TimerThread::NsSinceFirstProgrammed() const {
  std::int64_t first = first_programmed_ns_.load(std::memory_order_relaxed);
  return clock_.NowNs() - (first < 0 ? started_ns_.load(std::memory_order_relaxed) : first);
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
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void TimerThread::Pause() {
  std::unique_lock<std::mutex> lock(mutex_);
  pause_ = true;
  if (!thread_.joinable()) return;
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
  while (!stop_.load(std::memory_order_relaxed)) {
    if (pause_.load(std::memory_order_relaxed)) {
      std::unique_lock<std::mutex> lock(mutex_);
      paused_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !pause_ || stop_; });
      paused_ = false;
      origin_ns_ = clock_.NowNs();
      k_ = 0;
      continue;
    }
    Step();
  }
}

bool TimerThread::Step() {
  auto take_new_schedule = [this] {
    if (!rebase_.exchange(false, std::memory_order_acquire)) return;
    divisor_ = pending_divisor_.load(std::memory_order_relaxed);
    origin_ns_ = programmed_ns_.load(std::memory_order_relaxed);
    k_ = 0;
  };
  take_new_schedule();
  std::int64_t due = DeadlineNs(k_ + 1);
  std::int64_t now = clock_.NowNs();
  while (now < due) {
    if (stop_.load(std::memory_order_relaxed) || pause_.load(std::memory_order_relaxed)) return false;
    std::int64_t wake = due - now > 2 * kSliceNs ? now + kSliceNs : due;
    clock_.SleepUntilNs(wake);
    take_new_schedule();
    due = DeadlineNs(k_ + 1);
    now = clock_.NowNs();
  }

  std::int64_t period_ns = PeriodNs(divisor_);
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
  fire_(context_);
  ++k_;
  if (keying) {
    origin_ns_ = now;
    k_ = 0;
  }
  Account(lateness_ns, period_ns);
  return true;
}

void TimerThread::Account(std::int64_t lateness_ns, std::int64_t period_ns) {
  ticks_.fetch_add(1, std::memory_order_relaxed);
  if (lateness_ns < 0) lateness_ns = 0;
  if (lateness_ns > kLateNs) late_.fetch_add(1, std::memory_order_relaxed);
  if (lateness_ns >= period_ns) missed_.fetch_add(1, std::memory_order_relaxed);
  if (lateness_ns > max_lateness_ns_.load(std::memory_order_relaxed))
    max_lateness_ns_.store(lateness_ns, std::memory_order_relaxed);
  std::int64_t bin = std::min<std::int64_t>(lateness_ns / 1000, kHistogramBins - 1);
  ++histogram_[static_cast<std::size_t>(bin)];
}

double TimerThread::LatenessPercentileUs(double q) const {
  std::uint64_t total = 0;
  for (std::uint32_t c : histogram_) total += c;
  if (total == 0) return 0;
  auto wanted = static_cast<std::uint64_t>(q * static_cast<double>(total));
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
  std::fill(histogram_.begin(), histogram_.end(), 0);
}

}  // namespace platform::host
