// Update latency: from the tick that samples a mark of the receive line to the
// terminal write that shows it, with the real timer thread and the real
// terminal on a pseudo terminal whose other end is read as fast as it comes.
#include <fcntl.h>
#include <pty.h>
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
Bench* g_bench = nullptr;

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
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> bytes{0};
  std::thread reader([&] {
    char buf[65536];
    while (!done) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) bytes += static_cast<std::uint64_t>(n);
    }
  });

  platform::ResetMachine();
  static Bench bench;
  g_bench = &bench;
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
  return 0;
}
