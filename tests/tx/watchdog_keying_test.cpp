// The keyer on a host serial line whose watchdog drops a key line the stalled
// tick stopped rewriting: when the tick comes back, the device's DTR is not
// raised again, and the text is dropped.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/host/serial/serial_tty.h"
#include "tx_bench.h"

using namespace platform;
using platform::host::TtyLine;

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kTickNs = 3'661'667;  // 4369 / 1193181 s

class StepClock : public host::HostClock {
 public:
  std::int64_t now = 1'000 * kMs;
  std::int64_t NowNs() override { return now; }
  void SleepUntilNs(std::int64_t deadline_ns) override { now = std::max(now, deadline_ns); }
};

// A serial adapter that logs each change of DTR with the tick it came in.
class LoggingDevice : public host::ModemIo {
 public:
  const std::uint64_t* tick = nullptr;
  std::vector<std::string> log;
  int Open(const std::string&) override { return 3; }
  int Duplicate(int) override { return 4; }
  void Close(int) override {}
  int GetLines(int, int& bits) override {
    bits = 0;
    return 0;
  }
  int SetLines(int, int bits) override {
    if (bits & TIOCM_DTR) log.push_back("DTR on at " + std::to_string(*tick));
    return 0;
  }
  int ClearLines(int, int bits) override {
    if (bits & TIOCM_DTR) log.push_back("DTR off at " + std::to_string(*tick));
    return 0;
  }
  int KeepHangupOnClose(int) override { return 0; }
  void SetLowLatency(int) override {}
  int ChangeCount(int, std::uint64_t& count) override {
    count = 0;
    return 0;
  }
  int WaitForChange(int) override { return -ENOTTY; }
  void WakeWaiter(std::thread&) override {}
};

TEST(WatchdogKeyingTest, AfterAStallInADashTheLineStaysDownAndSendingStops) {
  TxBench b;
  std::uint64_t tick = 0;
  LoggingDevice device;
  device.tick = &tick;
  StepClock clock;
  TtyLine line("/dev/ttyS1", device, clock);
  line.Service();  // opens; the control thread's passes are run by hand here
  AttachLine(2, &line);
  device.log.clear();
  auto run = [&](int ticks) {
    for (int i = 0; i < ticks; ++i) {
      clock.now += kTickNs;
      b.sim.Tick();
      tick = b.sim.Ticks();
      line.Service();
    }
  };
  b.s.TxQueue = "TE";
  run(20);  // 20 ticks into the dash of T
  clock.now += 500 * kMs;  // the tick stalls; the watchdog drops the key line
  line.Service();
  ASSERT_EQ(line.WatchdogDrops(), 1u);
  run(120);
  AttachLine(2, nullptr);
  // The dash is given up, and the E after it with it.
  EXPECT_EQ(device.log, (std::vector<std::string>{"DTR on at 1", "DTR off at 20"}));
  EXPECT_TRUE(b.s.TxQueue.empty());
}

}  // namespace
