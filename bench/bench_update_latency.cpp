// Update latency, with the real timer thread and the real terminal on a pseudo
// terminal whose other end is read as fast as it comes: from the tick that
// samples a mark of the receive line to the terminal write that shows it, and
// the operator's figure, from the change of the line to that write, which adds
// the wait for the next sample and so is given for sampling periods 5, 10, 20.
// First argument: samples per period (default 100).
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/startup.h"
#include "platform/console.h"
#include "platform/host/terminal/terminal.h"
#include "platform/host/process/timer_thread.h"
#include "platform/machine.h"
#include "platform/video.h"

namespace {

constexpr double kTickUs = 4369 * 1e6 / 1193181;

std::int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// A receive line that the bench keys: a mark now and then, held until a tick
// has read it and changed the screen, so that it lasts one sample.
class ScriptedLine : public platform::LineBackend {
 public:
  std::atomic<bool> mark{false};
  bool sampled_mark = false;  // set by a read in this tick (under the lock)
  std::uint8_t ModemStatus(std::uint64_t) override {
    if (!mark.load()) return 0;
    sampled_mark = true;
    return platform::kMsrCts;
  }
  void ModemControl(std::uint8_t, std::uint64_t) override {}
};

struct Bench {
  Station s;
  ScriptedLine line;
  std::atomic<std::uint64_t> sample_generation{0};
  std::atomic<std::int64_t> sample_ns{0};
  std::atomic<std::uint64_t> samples{0};  // marks sampled and shown
};

void Tick(void* context) {
  auto* b = static_cast<Bench*>(context);
  const std::uint64_t before = platform::VideoGeneration();
  TimerTick(b->s);
  const std::uint64_t after = platform::VideoGeneration();
  if (b->line.sampled_mark && after != before) {
    b->line.mark = false;
    b->sample_ns = NowNs();
    b->sample_generation = after;
    ++b->samples;
  }
  b->line.sampled_mark = false;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  int samples = argc > 1 ? std::atoi(argv[1]) : 100;
  int master, slave;
  char name[256];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  std::atomic<bool> done{false}, blocked{false};
  std::thread reader([&] {
    char buf[65536];
    while (!done) {
      if (blocked) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (read(master, buf, sizeof buf) < 0 && done) break;  // drained as fast as it comes
    }
  });

  platform::ResetMachine();
  static Bench bench;
  platform::AttachLine(3, &bench.line);
  platform::host::TimerThread timer;
  timer.Start();
  platform::host::TerminalOptions options;
  options.tty_path = name;
  platform::host::Terminal terminal(options);
  std::string error;
  if (!terminal.Start(error)) {
    std::fprintf(stderr, "terminal: %s\n", error.c_str());
    return 1;
  }
  platform::PushKey(' ', 0);  // closes the help popup
  StartUp(bench.s);
  platform::SetVector(8, platform::Vector{Tick, &bench});

  std::vector<double> latency_ms;
  constexpr std::int16_t kPeriods[] = {5, 10, 20};
  std::vector<double> operator_ms[3];
  std::minstd_rand random(14);
  std::uniform_int_distribution<int> gap(0, 1 << 30);
  for (int p = 0; p < 3; ++p) {
    {
      platform::InterruptsOff off(platform::InterruptLock());
      bench.s.AutoSynchro = false;  // the period stays where it is set
      bench.s.SamplePeriod = kPeriods[p];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < samples; ++i) {
      std::uint64_t before = bench.samples;
      std::int64_t changed = NowNs();
      bench.line.mark = true;
      while (bench.samples == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::uint64_t generation = bench.sample_generation;
      std::int64_t sampled = bench.sample_ns;
      while (terminal.Stats().last_frame_generation < generation)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      std::int64_t shown = terminal.Stats().last_frame_ns;
      latency_ms.push_back((shown - sampled) / 1e6);
      operator_ms[p].push_back((shown - changed) / 1e6);
      // Four periods of space end the character (a pattern left full would
      // ignore the next mark); the rest spreads the changes over every phase
      // of the sampling period.
      const int period_us = static_cast<int>(kPeriods[p] * kTickUs);
      std::this_thread::sleep_for(std::chrono::microseconds(4 * period_us + gap(random) % (2 * period_us)));
    }
  }
  // A terminal that stops reading for two seconds while the screen keeps
  // changing: the tick must keep its schedule all the same.
  timer.ResetStats();
  blocked = true;
  for (int i = 0; i < 50; ++i) {
    bench.line.mark = true;
    {
      // A whole new screen every frame, far more than the terminal buffers.
      platform::InterruptsOff off(platform::InterruptLock());
      std::uint8_t* cells = platform::ActiveVideoMemory();
      for (int c = 0; c < platform::kScreenBytes; c += 2) cells[c] = static_cast<std::uint8_t>('A' + (c / 2 + i) % 26);
    }
    platform::MarkVideoChanged();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  int pending = 0;
  ioctl(master, FIONREAD, &pending);
  blocked = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double p99 = timer.LatenessPercentileUs(0.99), max_us = timer.MaxLatenessNs() / 1000.0;
  unsigned long long missed = timer.MissedTicks();
  timer.Stop();
  terminal.Stop();
  done = true;
  close(slave);
  close(master);
  reader.join();
  auto row = [](const std::string& name, const std::vector<double>& ms, const char* target) {
    char value[96];
    std::snprintf(value, sizeof value, "%.2f / %.2f / %.2f ms of %zu", Percentile(ms, 50), Percentile(ms, 99),
                  Percentile(ms, 100), ms.size());
    std::printf("| %-46s | %-34s | %-12s |\n", name.c_str(), value, target);
  };
  row("update latency, sample to terminal (p50/p99/max)", latency_ms, "p99 < 20 ms");
  for (int p = 0; p < 3; ++p)
    row("update latency, line change to terminal, period " + std::to_string(kPeriods[p]), operator_ms[p], "-");
  char value[96];
  std::snprintf(value, sizeof value, "%.0f / %.0f us, missed %llu", p99, max_us, missed);
  std::printf("| %-46s | %-34s | %-12s |\n", ("tick lateness, terminal not read 2 s (p99/max); " + std::to_string(pending / 1024) + " KiB unread").c_str(), value,
              "no missed");
  return 0;
}
