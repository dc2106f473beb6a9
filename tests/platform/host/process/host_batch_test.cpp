// Ticks run in batches by the host timer against the same ticks run one by one:
// the station keys the same writes on the same ticks, sounds the same
// sidetone, shows the same screen and hears the same line, while the timer
// wakes for a small part of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "core/startup.h"
#include "platform/host/process/timer_thread.h"
#include "platform/host/serial/record_line.h"
#include "platform/machine.h"
#include "platform/paddle.h"
#include "platform/sim_machine.h"
#include "platform/video.h"
#include "tx/keyer.h"
#include "tx/paddle.h"

namespace platform::host {
namespace {

// Jumps to each deadline slept for, up to a limit it stops at.
class FakeClock : public HostClock {
 public:
  struct AtLimit {};
  std::int64_t now = 1'000'000'000;
  std::int64_t limit = INT64_MAX;
  std::int64_t NowNs() override { return now; }
  void SleepUntilNs(std::int64_t deadline_ns) override {
    if (deadline_ns > limit) {
      now = limit;
      throw AtLimit{};
    }
    now = std::max(now, deadline_ns);
  }
};

struct Outcome {
  std::vector<McrWrite> key;
  std::vector<SpeakerChange> tone;
  std::string screen;
  std::uint64_t wakeups = 0, batched = 0;
};

struct Scenario {
  const char* name;
  std::function<void(Station&, SimMachine&)> setup;  // after start-up
  std::uint64_t ticks;
};

std::string Screen(const SimMachine& sim) { return sim.Region(1, 1, 80, 25); }

// The scenario's ticks one by one, as a simulated machine runs them, or by the
// host timer on a clock that jumps to each deadline it sleeps for.
Outcome RunScenario(const Scenario& sc, bool batched) {
  SimMachine sim;
  Station s;
  sim.Key(' ');
  StartUp(s);
  sc.setup(s, sim);
  if (!batched) {
    sim.Tick(sc.ticks);
    return {sim.McrLog(2), sim.SpeakerLog(), Screen(sim), sc.ticks, 0};
  }
  FakeClock clock;
  TimerThread timer(clock);
  timer.SetDivisor(TimerDivisor());
  std::uint64_t start = TicksSinceProgrammed();
  // The schedule starts as the divisor is written: tick K falls at K periods.
  clock.limit = clock.now + static_cast<std::int64_t>(static_cast<unsigned __int128>(sc.ticks) * 0x1111 *
                                                        1'000'000'000u / kPitHz);
  try {
    for (;;) timer.Step();
  } catch (const FakeClock::AtLimit&) {
    InterruptsOff off(InterruptLock());
    timer.RunDue();  // what is due at the limit, and no more
  }
  EXPECT_EQ(TicksSinceProgrammed() - start, sc.ticks) << sc.name;
  return {sim.McrLog(2), sim.SpeakerLog(), Screen(sim), timer.Wakeups(), timer.BatchedTicks()};
}

std::string Show(const std::vector<McrWrite>& log) {
  std::string out;
  for (const McrWrite& w : log) out += std::to_string(w.tick) + ":" + std::to_string(w.value) + " ";
  return out;
}

TEST(HostBatchTest, BatchedTicksDoWhatTheSameTicksDoOneByOne) {
  const Scenario scenarios[] = {
      {"text keyed at the start speed",
       [](Station& s, SimMachine&) {
         s.Mode = ModeTransmit;
         s.TxQueue = "PARIS PARIS";
       },
       1200},
      {"text at the top speed", [](Station& s, SimMachine&) {
         s.Mode = ModeTransmit;
         s.TxSpeed = 140;
         SetTxTiming(s);
         s.TxQueue = "CQ DE QZ9QZ";
       }, 600},
      {"receiving a keyed line",
       [](Station&, SimMachine& sim) {
         sim.SetLine(3, [](std::uint64_t tick) { return (tick / 14) % 4 == 0 || (tick / 14) % 7 == 3 ? kMsrCts : 0; });
       },
       1500},
      {"idle at the main screen", [](Station&, SimMachine&) {}, 2000},
  };
  for (const Scenario& sc : scenarios) {
    Outcome one = RunScenario(sc, false), batch = RunScenario(sc, true);
    EXPECT_EQ(Show(batch.key), Show(one.key)) << sc.name;
    EXPECT_EQ(batch.tone.size(), one.tone.size()) << sc.name;
    for (std::size_t i = 0; i < std::min(batch.tone.size(), one.tone.size()); ++i) {
      EXPECT_EQ(batch.tone[i].tick, one.tone[i].tick) << sc.name << ", tone change " << i;
      EXPECT_EQ(batch.tone[i].on, one.tone[i].on) << sc.name << ", tone change " << i;
    }
    EXPECT_EQ(batch.screen, one.screen) << sc.name;
    EXPECT_GT(batch.batched, sc.ticks / 2) << sc.name << ": most ticks in batches";
    EXPECT_LT(batch.wakeups, sc.ticks / 3) << sc.name << ": woken for few";
  }
}

// What a tick says of the ticks after it must hold: no tick within the
// quiet it promised may find the next one live (that tick's change would
// come late in a batch). Checked tick by tick over keyings of every kind.
TEST(HostBatchTest, TheQuietTicksATickPromisesAreNeverCutShort) {
  struct Row {
    const char* name;
    const char* queue;
    int speed;
    int lead_ms;
    bool paddle;
  } rows[] = {
      {"text", "PARIS PARIS", 70, 0, false},
      {"text at the top speed", "CQ CQ DE QZ9QZ", 140, 0, false},
      {"a logger's signs, speed steps and echo", "CQ \x1A*\x1A+TEST\x1A-\x1A^", 70, 0, false},
      {"a tune", "\x1A" "c\x01", 70, 0, false},
      {"text behind a long lead and tail", "EE T", 70, 500, false},
      {"the paddle", "", 70, 0, true},
  };
  for (const Row& row : rows) {
    SimMachine sim;
    Station s;
    // The paddle's contacts: a change of them tells the host (an input that
    // changed), which then looks at the next tick on its own moment.
    auto contacts = [](std::uint64_t tick) {
      return tick % 400 < 150 ? kMsrCts : tick % 400 > 200 && tick % 400 < 260 ? kMsrDsr : std::uint8_t{0};
    };
    if (row.paddle) {
      PaddleWiring w;
      w.com = 1;
      SetPaddleWiring(w);
      sim.SetLine(1, contacts);
    }
    sim.Key(' ');
    StartUp(s);
    std::string path = ::testing::TempDir() + "/batch_" + std::to_string(getpid());
    KeyingOptions keying;
    keying.ptt = WireLine::kRts;
    keying.lead_ms = row.lead_ms;
    keying.tail_ms = 300;
    keying.given = true;
    RecordLine record([] { return 0; }, keying);
    std::string error;
    ASSERT_TRUE(record.Open(path, error)) << error;
    if (row.lead_ms > 0) AttachLine(2, &record);
    s.Mode = ModeTransmit;
    s.TxSpeed = static_cast<std::int16_t>(row.speed);
    if (row.speed != 70) SetTxTiming(s);
    s.TxQueue = row.queue;
    std::uint64_t promised = 0;
    int broken = 0;
    for (int i = 0; i < 3000; ++i) {
      std::uint64_t next = TicksSinceProgrammed() + 1;
      if (row.paddle && contacts(next) != contacts(next - 1)) promised = 0;
      sim.Tick();
      std::uint64_t tick = TicksSinceProgrammed(), until = QuietUntilTick();
      if (tick <= promised && until < promised && broken++ < 3)
        ADD_FAILURE() << row.name << ": tick " << tick << " is quiet only until " << until << ", " << promised
                      << " was promised";
      if (tick >= promised || until > promised) promised = until;
    }
    AttachLine(2, nullptr);
    record.Stop();
    unlink(path.c_str());
  }
}

}  // namespace
}  // namespace platform::host
