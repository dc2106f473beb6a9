// Update latency: from the tick that samples a mark of the receive line to the
// terminal write that shows it, with the real timer thread and the real
// terminal on a pseudo terminal whose other end is read as fast as it comes.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/startup.h"
#include "platform/console.h"
#include "platform/host/terminal.h"
#include "platform/host/timer_thread.h"
#include "platform/machine.h"
#include "platform/video.h"

namespace {

std::int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// A receive line that the bench keys: one mark sample now and then.
class ScriptedLine : public platform::LineBackend {
 public:
  std::atomic<bool> mark{false};
  bool sampled_mark = false;  // set by a read in this tick (under the lock)
  std::uint8_t ModemStatus(std::uint64_t) override {
    if (!mark.load()) return 0;
    mark = false;  // one sample of mark, then space again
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
};

void Tick(void* context) {
  auto* b = static_cast<Bench*>(context);
  TimerTick(b->s);
  if (b->line.sampled_mark) {
    b->line.sampled_mark = false;
    b->sample_ns = NowNs();
    b->sample_generation = platform::VideoGeneration();
  }
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  int samples = argc > 1 ? std::atoi(argv[1]) : 300;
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
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < samples; ++i) {
    std::uint64_t before = bench.sample_generation;
    bench.line.mark = true;
    while (bench.sample_generation == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::uint64_t generation = bench.sample_generation;
    std::int64_t sampled = bench.sample_ns;
    while (terminal.Stats().last_frame_generation < generation)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    latency_ms.push_back((terminal.Stats().last_frame_ns - sampled) / 1e6);
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + (i * 7) % 50));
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
  std::printf("| %-46s | %-34s | %-12s |\n", "update latency, sample to terminal (p50/p99/max)",
              (std::to_string(Percentile(latency_ms, 50)).substr(0, 5) + " / " +
               std::to_string(Percentile(latency_ms, 99)).substr(0, 5) + " / " +
               std::to_string(Percentile(latency_ms, 100)).substr(0, 5) + " ms")
                  .c_str(),
              "p99 < 20 ms");
  char value[96];
  std::snprintf(value, sizeof value, "%.0f / %.0f us, missed %llu", p99, max_us, missed);
  std::printf("| %-46s | %-34s | %-12s |\n", ("tick lateness, terminal not read 2 s (p99/max); " + std::to_string(pending / 1024) + " KiB unread").c_str(), value,
              "no missed");
  return 0;
}
