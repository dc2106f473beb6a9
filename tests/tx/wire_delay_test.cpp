// What the keyer tells of its text follows the wire: behind a TX port that
// puts the key on the air a lead later, the copy log hears of each character
// as its last key-up gets there, and of none that a stop kept off the air.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sent_text.h"
#include "platform/paddle.h"
#include "tx/keyer.h"
#include "tx/paddle.h"
#include "tx_bench.h"

using namespace platform;

namespace {

struct Heard {
  std::uint64_t tick;
  std::string what;  // "B" a character begins, the character keyed, "." ended, "|" cut
};

struct Listener {
  std::vector<Heard> heard;
  static void Begins(void* c) { static_cast<Listener*>(c)->Add("B"); }
  static void Keyed(void* c, char ch) { static_cast<Listener*>(c)->Add(std::string(1, ch)); }
  static void Ended(void* c, bool cut) { static_cast<Listener*>(c)->Add(cut ? "|" : "."); }
  void Add(std::string what) { heard.push_back({TicksSinceProgrammed(), std::move(what)}); }
  std::string Text() const {
    std::string out;
    for (const Heard& h : heard)
      if (h.what != "B") out += h.what;
    return out;
  }
  std::uint64_t TickOf(const std::string& what) const {
    for (const Heard& h : heard)
      if (h.what == what) return h.tick;
    return 0;
  }
};

struct Bench {
  TxBench b;
  Listener listener;
  explicit Bench(int delay_ticks) {
    b.sim.SetKeyDelay(2, delay_ticks);
    SetSentTextTap({&Listener::Begins, &Listener::Keyed, &Listener::Ended, &listener});
  }
  ~Bench() { SetSentTextTap({}); }
};

TEST(WireDelayTest, ACharacterIsToldAsItsLastKeyUpReachesTheWire) {
  for (int delay : {0, 14, 137}) {
    Bench t(delay);
    t.b.s.TxQueue = "TE";
    t.b.Drain();
    t.b.sim.Tick(200);
    EXPECT_EQ(t.listener.Text(), "TE.") << delay;
    std::vector<LineChange> c = Changes(t.b.Line());
    ASSERT_EQ(c.size(), 4u);
    // Without a delay, on the tick after the key-up: the first of the letter gap.
    std::uint64_t late = delay == 0 ? 1 : 0;
    EXPECT_EQ(t.listener.TickOf("T"), c[1].tick + delay + late) << delay;
    EXPECT_EQ(t.listener.TickOf("E"), c[3].tick + delay + late) << delay;
  }
}

// Esc with the lead still holding T's dash and E: neither reaches the wire,
// so neither is told; the text ends cut.
TEST(WireDelayTest, AStopToldOnlyWhatReachedTheWire) {
  struct Row { std::uint64_t stop_at; const char* text; } rows[] = {
      {30, "|"}, {100, "|"}, {200, "T|"}, {260, "TE|"},
  };
  for (const Row& row : rows) {
    Bench t(137);
    t.b.s.TxQueue = "TEEEE";
    t.b.sim.Tick(row.stop_at);
    KeyerOff(t.b.s);
    t.b.sim.Tick(400);
    EXPECT_EQ(t.listener.Text(), row.text) << row.stop_at;
  }
}

// What the paddle keys is told the same way: each character read back as its
// last key-up reaches the wire, a word's end as a blank.
TEST(WireDelayTest, ThePaddlesCharactersAreToldAsTheyReachTheWire) {
  for (int delay : {0, 137}) {
    Bench t(delay);
    PaddleWiring w;
    w.com = 1;
    SetPaddleWiring(w);
    PaddleStart(t.b.s);
    t.b.sim.SetLine(1, [](std::uint64_t tick) { return tick >= 10 && tick < 11 ? kMsrCts : std::uint8_t{0}; });
    t.b.sim.Tick(400);
    EXPECT_EQ(t.listener.Text(), "E .") << delay;
    std::vector<LineChange> c = Changes(t.b.Line());
    ASSERT_EQ(c.size(), 2u);
    // Known to be a letter two dots after its last mark; told then, or as
    // that mark's end reaches the wire, whichever is later.
    std::uint64_t read_back = c[1].tick + 2u * t.b.s.DitTicks;
    EXPECT_EQ(t.listener.TickOf("E"), std::max<std::uint64_t>(c[1].tick + delay, read_back)) << delay;
  }
}

}  // namespace
