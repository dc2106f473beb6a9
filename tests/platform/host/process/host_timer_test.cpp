// The host timer's schedule on a fake clock: ticks on their absolute deadlines,
// late ones caught up back to back, stalls given up, a new divisor at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/host/process/timer_thread.h"
#include "platform/machine.h"

namespace platform::host {
namespace {

constexpr std::int64_t kStart = 1'000'000'000;
constexpr std::uint32_t kFast = 0x1111;

// Time moves only when the timer sleeps or a tick takes long. Events run at
// their moment and cut the sleep short there, as a real wake-up would.
class FakeClock : public HostClock {
 public:
  std::int64_t now = kStart;
  std::multimap<std::int64_t, std::function<void()>> events;

  // Each sleep as it was asked: 'w' a wait a wake can cut short, 's' a sleep.
  std::vector<std::pair<char, std::int64_t>> sleeps;

  std::int64_t NowNs() override { return now; }
  void WaitUntilNs(std::int64_t deadline_ns, std::atomic<std::uint32_t>&, std::uint32_t) override {
    sleeps.emplace_back('w', deadline_ns);
    Advance(deadline_ns);
  }
  void SleepUntilNs(std::int64_t deadline_ns) override {
    sleeps.emplace_back('s', deadline_ns);
    Advance(deadline_ns);
  }
  void Advance(std::int64_t deadline_ns) {
    if (!events.empty() && events.begin()->first <= deadline_ns) {
      auto it = events.begin();
      now = std::max(now, it->first);
      auto fn = it->second;
      events.erase(it);
      fn();
      return;
    }
    now = std::max(now, deadline_ns);
  }
};

struct Rig {
  FakeClock clock;
  std::vector<std::int64_t> fired;      // moment of each tick
  std::map<std::size_t, std::int64_t> cost;  // tick number (1-based) -> time it takes
  TimerThread timer{clock, &Rig::Fire, this};

  Rig() { timer.SetDivisor(kFast); }
  static void Fire(void* context) {
    auto* r = static_cast<Rig*>(context);
    r->fired.push_back(r->clock.now);
    if (auto it = r->cost.find(r->fired.size()); it != r->cost.end()) r->clock.now += it->second;
  }
  void Steps(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(timer.Step());
  }
  static std::int64_t Ideal(std::uint64_t k, std::uint32_t divisor = kFast, std::int64_t origin = kStart) {
    return origin + static_cast<std::int64_t>(static_cast<unsigned __int128>(k) * divisor * 1'000'000'000u / kPitHz);
  }
};

TEST(HostTimerTest, TicksFireOnAbsoluteDeadlinesWithoutDrift) {
  Rig r;
  r.Steps(100000);  // about six minutes of fast ticks
  for (std::uint64_t k : {1ull, 2ull, 3ull, 273ull, 100000ull})
    EXPECT_EQ(r.fired[k - 1], Rig::Ideal(k)) << "tick " << k;
  EXPECT_EQ(r.timer.LateTicks(), 0u);
  EXPECT_EQ(r.timer.MissedTicks(), 0u);
  EXPECT_EQ(r.timer.Ticks(), 100000u);
}

TEST(HostTimerTest, LateTicksAreCaughtUpBackToBackAndTheScheduleHolds) {
  Rig r;
  std::int64_t period = Rig::Ideal(1) - kStart;
  r.cost[3] = period * 5 / 2;  // tick 3 runs two and a half periods
  r.Steps(10);
  std::int64_t after3 = Rig::Ideal(3) + period * 5 / 2;
  struct Row { std::size_t tick; std::int64_t at; } rows[] = {
      {3, Rig::Ideal(3)}, {4, after3}, {5, after3}, {6, Rig::Ideal(6)}, {10, Rig::Ideal(10)}};
  for (const Row& row : rows) EXPECT_EQ(r.fired[row.tick - 1], row.at) << "tick " << row.tick;
  EXPECT_EQ(r.timer.LateTicks(), 2u);    // ticks 4 and 5
  EXPECT_EQ(r.timer.MissedTicks(), 1u);  // tick 4 came after tick 5 was due
  EXPECT_EQ(r.timer.SkippedTicks(), 0u);
  EXPECT_EQ(r.timer.MaxLatenessNs(), after3 - Rig::Ideal(4));
  EXPECT_EQ(r.timer.LatenessPercentileUs(0.5), 0);
  EXPECT_EQ(r.timer.LatenessPercentileUs(1.0), (after3 - Rig::Ideal(4)) / 1000);
}

TEST(HostTimerTest, AStallOfMoreThanASecondIsGivenUpOnTheSameGrid) {
  Rig r;
  r.cost[2] = 5'000'000'000;  // the process was stopped for five seconds
  r.Steps(4);
  std::int64_t resumed = Rig::Ideal(2) + 5'000'000'000;
  std::uint64_t skipped = r.timer.SkippedTicks();
  EXPECT_GT(skipped, 1300u);
  EXPECT_LT(skipped, 1400u);
  // The next tick is the one due just before now; the one after is on the grid.
  EXPECT_EQ(r.fired[2], resumed);
  EXPECT_EQ(r.fired[3], Rig::Ideal(3 + skipped + 1));
  EXPECT_LE(Rig::Ideal(3 + skipped), resumed);
  EXPECT_GT(r.fired[3], resumed);
}

// While the station keys, a stall is not caught up: after it every tick comes
// a whole period after the one before, so no mark or gap is played faster
// than the tick. Without keying the catch-up stays.
TEST(HostTimerTest, WhileTheStationKeysALateTickCountsAsOneTick) {
  struct Row {
    bool keying;
    std::int64_t stall_ns;
    std::uint64_t skipped;
    std::int64_t shortest_periods;  // shortest spacing after the stall, in whole periods
  } rows[] = {
      {true, 300'000'000, 80, 1},  // 0.3 s: 81 ticks due, one fired
      {true, 700'000'000, 190, 1},
      {true, 5'000'000'000, 1364, 1},
      {false, 300'000'000, 0, 0},  // caught up back to back
  };
  for (const Row& row : rows) {
    Rig r;
    int stalls = 0;
    bool keying = row.keying;
    r.timer.SetKeyingProbe([](void* k) { return *static_cast<bool*>(k); }, &keying);
    r.timer.SetStallHook([](void* n) { ++*static_cast<int*>(n); }, &stalls);
    std::int64_t period = Rig::Ideal(1) - kStart;
    r.cost[2] = row.stall_ns;
    r.Steps(300);
    std::string where = std::to_string(row.stall_ns) + " ns, keying " + std::to_string(row.keying);
    EXPECT_EQ(r.fired[2], Rig::Ideal(2) + row.stall_ns) << where;  // the first tick after it, at once
    std::int64_t shortest = INT64_MAX;
    for (std::size_t i = 3; i < r.fired.size(); ++i) shortest = std::min(shortest, r.fired[i] - r.fired[i - 1]);
    EXPECT_GE(shortest, row.shortest_periods * period) << where;
    if (row.keying) {
      EXPECT_EQ(r.timer.SkippedTicks(), row.skipped) << where;
      EXPECT_EQ(r.fired[3], r.fired[2] + period) << where;
    }
    EXPECT_GE(stalls, 1) << where;
  }
}

// Batched, the quiet ticks run on the first wake for the tick after them, on
// their own moments; a wake that comes late by a period or more (the process
// stood still) is told as a stall before any of them runs, as the watchdog
// must judge the wires before those ticks refresh them.
TEST(HostTimerTest, QuietTicksRunInABatchAndAStallIsToldBeforeIt) {
  Rig r;
  // The ticks up to Until quiet, counted from the start, as the machine counts them.
  struct Quiet {
    Rig* rig;
    std::size_t until;
  } quiet{&r, 40};
  r.timer.SetQuietProbe(
      [](void* c) {
        auto* q = static_cast<Quiet*>(c);
        std::size_t fired = q->rig->fired.size();
        return q->until > fired ? static_cast<std::uint64_t>(q->until - fired) : std::uint64_t{0};
      },
      &quiet);
  std::vector<std::string> order;
  r.timer.SetStallHook([](void* o) { static_cast<std::vector<std::string>*>(o)->push_back("stall"); }, &order);
  r.Steps(1);  // ticks 1..41: the first wake is for the 41st
  ASSERT_EQ(r.fired.size(), 41u);
  EXPECT_EQ(r.clock.now, Rig::Ideal(41));
  EXPECT_EQ(r.timer.BatchedTicks(), 40u);
  EXPECT_EQ(r.timer.Wakeups(), 1u);
  EXPECT_TRUE(order.empty());
  // The process stands still for half a second before the next wake.
  quiet.until = 100;
  r.clock.events.emplace(Rig::Ideal(60), [&r] { r.clock.now += 500'000'000; });
  std::size_t before = r.fired.size();
  r.timer.SetStallHook(
      [](void* c) {
        auto* rig = static_cast<Rig*>(c);
        rig->cost.emplace(0, static_cast<std::int64_t>(rig->fired.size()));  // how many had run when first told
      },
      &r);
  r.Steps(1);
  ASSERT_TRUE(r.cost.count(0));
  EXPECT_EQ(static_cast<std::size_t>(r.cost[0]), before) << "told before the batch ran";
  EXPECT_GT(r.fired.size(), before);
}

// Batched, the thread sleeps until the next tick that is not quiet. While the
// station keys, that sleep ends kPreWakeNs early and a short sleep takes it to
// the tick's moment; while a watched wire is up a heartbeat comes between,
// unless the tick is within kHeartbeatReachNs of the last one run.
TEST(HostTimerTest, BatchedSleepsEndOnTheTickWithHeartbeatsWhileAWireIsUp) {
  using Sleeps = std::vector<std::pair<char, std::int64_t>>;
  const std::int64_t pre = TimerThread::kPreWakeNs;
  const std::int64_t beat = Rig::Ideal(0) + TimerThread::kHeartbeatNs;
  struct Row {
    const char* name;
    bool keying, watched;
    std::size_t quiet;
    Sleeps sleeps;
  } rows[] = {
      {"idle", false, false, 40, {{'w', Rig::Ideal(41)}}},
      {"keying", true, false, 40, {{'w', Rig::Ideal(41) - pre}, {'s', Rig::Ideal(41)}}},
      {"a dot within reach", true, true, 16, {{'w', Rig::Ideal(17) - pre}, {'s', Rig::Ideal(17)}}},
      {"a dash beyond reach", true, true, 40, {{'w', beat}}},
      {"a wire up, not keying", false, true, 40, {{'w', beat}}},
  };
  for (const Row& row : rows) {
    Rig r;
    struct Probes {
      Rig* rig;
      Row row;
    } p{&r, row};
    r.timer.SetQuietProbe(
        [](void* c) {
          auto* q = static_cast<Probes*>(c);
          std::size_t fired = q->rig->fired.size();
          return q->row.quiet > fired ? static_cast<std::uint64_t>(q->row.quiet - fired) : std::uint64_t{0};
        },
        &p);
    r.timer.SetKeyingProbe([](void* c) { return static_cast<Probes*>(c)->row.keying; }, &p);
    r.timer.SetWatchedProbe([](void* c) { return static_cast<Probes*>(c)->row.watched; }, &p);
    r.Steps(1);
    EXPECT_EQ(r.clock.sleeps, row.sleeps) << row.name;
    EXPECT_EQ(r.fired.back(), r.clock.sleeps.back().second) << row.name << ": the last tick run at the wake";
  }
}

TEST(HostTimerTest, ANewDivisorStartsItsScheduleWhenWritten) {
  Rig r;
  r.timer.SetDivisor(0);  // the BIOS rate: 54.9 ms
  r.Steps(1);
  ASSERT_EQ(r.fired[0], Rig::Ideal(1, 65536));
  std::int64_t programmed = r.fired[0] + 10'000'000;
  r.clock.events.emplace(programmed, [&r] { r.timer.SetDivisor(kFast); });
  r.Steps(3);
  for (std::uint64_t k = 1; k <= 3; ++k)
    EXPECT_EQ(r.fired[k], Rig::Ideal(k, kFast, programmed)) << "fast tick " << k;
  EXPECT_EQ(r.timer.LateTicks(), 0u);
  EXPECT_EQ(r.timer.NsSinceProgrammed(), r.clock.now - programmed);
}

TEST(HostTimerTest, TheRecordClockRunsOnFromTheFirstProgrammingWhenTheTimerIsProgrammedAgain) {
  Rig r;  // programmed at kStart
  r.Steps(100);
  std::int64_t again = r.clock.now;
  r.timer.SetDivisor(0xFFFF);  // the station hands the timer back at its end
  r.Steps(2);
  EXPECT_EQ(r.timer.NsSinceProgrammed(), r.clock.now - again);
  EXPECT_EQ(r.timer.NsSinceFirstProgrammed(), r.clock.now - kStart);
}

TEST(HostTimerTest, ADivisorChangeBetweenTicksTakesEffectFromTheNextTick) {
  Rig r;
  r.Steps(2);
  std::int64_t programmed = r.clock.now;
  r.timer.SetDivisor(2 * kFast);
  r.Steps(2);
  EXPECT_EQ(r.fired[2], Rig::Ideal(1, 2 * kFast, programmed));
  EXPECT_EQ(r.fired[3], Rig::Ideal(2, 2 * kFast, programmed));
}

}  // namespace
}  // namespace platform::host
