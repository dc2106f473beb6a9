// Lateness of the host timer thread at the fast tick (273.10 Hz), idle and
// with every core busy: p50, p99, p99.9 and worst lateness, ticks later than
// 0.5 ms, ticks that ran in a later tick's slot (after the next deadline), and
// the drift of the tick count from the clock after the run.
// Duration in seconds: the first argument, else ZELTRIX_BENCH_SECONDS, else 20.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/process/timer_thread.h"
#include "platform/machine.h"

using namespace platform;
using namespace platform::host;

namespace {

constexpr std::uint16_t kFastDivisor = 0x1111;

struct Result {
  bool real_time;
  std::uint64_t ticks, late, missed, skipped;
  double p50_us, p99_us, p999_us, max_us;
  long long drift_ticks;
};

Result Measure(double seconds, int busy_threads) {
  ResetMachine();
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < busy_threads; ++i)
    busy.emplace_back([&stop] {
      volatile std::uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) n = n + 1;
    });

  TimerThread timer;
  timer.Start();
  {
    InterruptsOff off(InterruptLock());
    PortOut(0x40, kFastDivisor & 0xFF);
    PortOut(0x40, kFastDivisor >> 8);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  timer.Pause();  // between two ticks: the count and the clock now belong together
  std::int64_t elapsed_ns = timer.NsSinceProgrammed();
  std::uint64_t due = 0;
  while (timer.DeadlineNs(due + 1) - timer.DeadlineNs(0) <= elapsed_ns) ++due;
  Result r{timer.RealTime(),
           timer.Ticks(),
           timer.LateTicks(),
           timer.MissedTicks(),
           timer.SkippedTicks(),
           timer.LatenessPercentileUs(0.5),
           timer.LatenessPercentileUs(0.99),
           timer.LatenessPercentileUs(0.999),
           timer.MaxLatenessNs() / 1000.0,
           0};
  // The ticks fired at the BIOS rate before the fast divisor took over.
  std::uint64_t fast_ticks = TicksSinceProgrammed();
  r.drift_ticks = static_cast<long long>(fast_ticks) - static_cast<long long>(due);
  timer.Stop();
  stop = true;
  for (auto& t : busy) t.join();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  if (argc > 1) seconds = std::atof(argv[1]);
  else if (const char* env = std::getenv("ZELTRIX_BENCH_SECONDS")) seconds = std::atof(env);
  if (seconds <= 0) seconds = 20;
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (cores < 1) cores = 1;

  Result idle = Measure(seconds, 0);
  Result loaded = Measure(seconds, cores);

  // Rows of the benchmark table: measure, result, target.
  auto row = [seconds](const std::string& load, const Result& r) {
    char name[80], value[128];
    std::snprintf(name, sizeof name, "tick lateness, %s, %.0f s%s (p50/p99/p99.9/max)", load.c_str(), seconds,
                  r.real_time ? "" : ", no RT");
    std::snprintf(value, sizeof value, "%.0f / %.0f / %.0f / %.0f us of %llu", r.p50_us, r.p99_us, r.p999_us,
                  r.max_us, static_cast<unsigned long long>(r.ticks));
    std::printf("| %-46s | %-34s | %-12s |\n", name, value, "p99 < 100 us");
    std::snprintf(name, sizeof name, "ticks off their slot, %s", load.c_str());
    std::snprintf(value, sizeof value, "%llu in a later slot, %llu > 0.5 ms, drift %lld",
                  static_cast<unsigned long long>(r.missed), static_cast<unsigned long long>(r.late), r.drift_ticks);
    std::printf("| %-46s | %-34s | %-12s |\n", name, value, "0 later");
  };
  row("idle", idle);
  row(std::to_string(cores) + " cores busy", loaded);
  return 0;
}
