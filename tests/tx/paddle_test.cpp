// The paddle's keyer on the simulated station, tick for tick against a keyer
// written from the rules alone (paddle_model.h): each mode's presses,
// squeezes and memory, reverse and autospace, stuck contacts, a speed change,
// and what the paddle keyed read back as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/startup.h"
#include "paddle_model.h"
#include "platform/paddle.h"
#include "tx/keyer.h"
#include "tx/paddle.h"
#include "tx_bench.h"

using namespace platform;

namespace {

// Closed from tick From up to, not including, To.
struct Press {
  bool dash;
  std::uint64_t from, to;
};

model::Script ScriptOf(std::vector<Press> presses) {
  return [presses](std::uint64_t tick) {
    model::Contacts c;
    for (const Press& p : presses)
      if (tick >= p.from && tick < p.to) (p.dash ? c.dash : c.dot) = true;
    return c;
  };
}

Press Dot(std::uint64_t from, std::uint64_t to) { return {false, from, to}; }
Press Dash(std::uint64_t from, std::uint64_t to) { return {true, from, to}; }

PaddleMode ModeOf(model::Mode m) {
  switch (m) {
    case model::Mode::kIambicA: return PaddleMode::kIambicA;
    case model::Mode::kIambicB: return PaddleMode::kIambicB;
    case model::Mode::kUltimatic: return PaddleMode::kUltimatic;
    case model::Mode::kBug: return PaddleMode::kBug;
    case model::Mode::kStraight: return PaddleMode::kStraight;
  }
  return PaddleMode::kIambicB;
}

const char* NameOf(model::Mode m) {
  static const char* names[] = {"iambic-a", "iambic-b", "ultimatic", "bug", "straight"};
  return names[static_cast<int>(m)];
}

// A station in transmit mode with a paddle on COM1 (dot CTS, dash DSR) and
// the key on COM2, as start-up leaves it.
struct PaddleBench {
  SimMachine sim;
  Station s;
  explicit PaddleBench(model::Mode mode, bool autospace = false, bool reverse = false) {
    PaddleWiring w;
    w.com = 1;
    w.mode = ModeOf(mode);
    w.autospace = autospace;
    w.reverse = reverse;
    SetPaddleWiring(w);
    sim.Key(' ');
    StartUp(s);
    s.Mode = ModeTransmit;
  }
  void Wire(const model::Script& script, bool reverse = false) {
    sim.SetLine(1, [script, reverse](std::uint64_t tick) {
      model::Contacts c = script(tick);
      if (reverse) std::swap(c.dot, c.dash);
      return static_cast<std::uint8_t>((c.dot ? kMsrCts : 0) | (c.dash ? kMsrDsr : 0));
    });
  }
  model::Runs Keyed() const {
    model::Runs runs;
    for (const LineChange& c : Changes(sim.McrLog(2))) {
      if (c.down) runs.push_back({c.tick, 0});
      else if (!runs.empty()) runs.back().second = c.tick;
    }
    return runs;
  }
  model::Timing Timing() const { return {s.DitTicks, s.DahTicks, s.GapTicks + 2, s.LetterGapTicks + 3}; }
  std::string Text() {
    std::string out;
    char c;
    while (TakePaddleText(s, c)) out += c;
    return out;
  }
};

std::string Show(const model::Runs& runs) {
  std::string out;
  for (const auto& r : runs) out += std::to_string(r.first) + "-" + std::to_string(r.second) + " ";
  return out;
}

struct Row {
  const char* name;
  model::Mode mode;
  std::vector<Press> presses;
  std::uint64_t ticks;
  const char* text;  // read back, blanks for word ends; null: not looked at
  bool autospace = false;
  bool reverse = false;
};

void Check(const Row& row) {
  PaddleBench b(row.mode, row.autospace, row.reverse);
  model::Script script = ScriptOf(row.presses);
  b.Wire(script, row.reverse);
  model::Timing timing = b.Timing();
  b.sim.Tick(row.ticks);
  model::Runs want = model::Keying(row.mode, timing, row.autospace, script, 1, row.ticks);
  std::string where = std::string(NameOf(row.mode)) + ": " + row.name;
  EXPECT_EQ(Show(b.Keyed()), Show(want)) << where;
  EXPECT_FALSE(want.empty()) << where << ": the model keys nothing";
  if (row.text) {
    EXPECT_EQ(b.Text(), row.text) << where << ": " << Show(b.Keyed());
  }
}

// Start timing: dot 14, dash 42, element gap 12, letter gap 45 ticks; a dot
// element is 26 ticks, a dash element 54.
TEST(PaddleTest, IambicHeldPaddlesAndSqueezes) {
  using model::Mode;
  const Row rows[] = {
      {"held dot", Mode::kIambicB, {Dot(10, 100)}, 300, "H "},
      {"held dash", Mode::kIambicB, {Dash(10, 100)}, 300, "M "},
      {"squeeze from the dot, released in the first element", Mode::kIambicA, {Dot(10, 20), Dash(12, 20)}, 300, "A "},
      {"squeeze from the dot, released in the first element", Mode::kIambicB, {Dot(10, 20), Dash(12, 20)}, 300, "A "},
      {"squeeze from the dot, released in the dash", Mode::kIambicA, {Dot(10, 50), Dash(12, 50)}, 300, "A "},
      {"squeeze from the dot, released in the dash", Mode::kIambicB, {Dot(10, 50), Dash(12, 50)}, 300, "R "},
      {"squeeze from the dot, released in the third element", Mode::kIambicA, {Dot(10, 95), Dash(12, 95)}, 300, "R "},
      {"squeeze from the dot, released in the third element", Mode::kIambicB, {Dot(10, 95), Dash(12, 95)},
       300, "\xB0 "},  // ".-.-": B adds a dash the table has no letter for
      {"squeeze from the dash, released in the first element", Mode::kIambicA, {Dash(10, 30), Dot(12, 30)}, 300, "N "},
      {"squeeze from the dash, released in the dot", Mode::kIambicA, {Dash(10, 70), Dot(12, 70)}, 300, "N "},
      {"squeeze from the dash, released in the dot", Mode::kIambicB, {Dash(10, 70), Dot(12, 70)}, 300, "K "},
      {"squeeze from the dash, released in the third element", Mode::kIambicA, {Dash(10, 100), Dot(12, 100)}, 400,
       "K "},
      {"squeeze from the dash, released in the third element", Mode::kIambicB, {Dash(10, 100), Dot(12, 100)}, 400,
       "C "},
      {"both closed on one tick: the dot first", Mode::kIambicA, {Dot(10, 45), Dash(10, 45)}, 300, "A "},
  };
  for (const Row& row : rows) Check(row);
}

TEST(PaddleTest, APressOfTheOtherPaddleIsRemembered) {
  using model::Mode;
  const Row rows[] = {
      {"a one-tick dash in a held dot's mark", Mode::kIambicA, {Dot(10, 30), Dash(15, 16)}, 300, "A "},
      {"a one-tick dash in the gap", Mode::kIambicA, {Dot(10, 11), Dash(30, 31)}, 300, "A "},
      {"a one-tick dash in the gap", Mode::kIambicB, {Dot(10, 11), Dash(30, 31)}, 300, "A "},
      {"a dash held from before the dot: no press in iambic A", Mode::kIambicA, {Dash(10, 70), Dot(20, 60)}, 400,
       nullptr},
      {"the same paddle pressed again and let go in the gap", Mode::kIambicA, {Dot(10, 12), Dot(28, 30)}, 300, "E "},
  };
  for (const Row& row : rows) Check(row);
}

TEST(PaddleTest, UltimaticBugAndStraight) {
  using model::Mode;
  const Row rows[] = {
      {"dot held, dash pressed and held: dashes", Mode::kUltimatic, {Dot(10, 200), Dash(40, 200)}, 400, nullptr},
      {"dash held, dot pressed: dots, then dashes once it opens", Mode::kUltimatic, {Dash(10, 300), Dot(70, 150)},
       500, nullptr},
      {"a tap of the other paddle is remembered", Mode::kUltimatic, {Dot(10, 80), Dash(20, 22)}, 300, nullptr},
      {"bug: the dot paddle sends dots", Mode::kBug, {Dot(10, 90)}, 300, "H "},
      {"bug: the dash contact keys as held", Mode::kBug, {Dash(10, 50), Dash(60, 72)}, 300, "N "},
      {"bug: dots, then a hand dash", Mode::kBug, {Dot(10, 40), Dash(70, 120)}, 300, "U "},
      {"straight: the dot contact keys as held", Mode::kStraight, {Dot(10, 20), Dot(30, 80), Dot(95, 105)}, 300,
       "R "},
      {"straight: the dash contact is not read", Mode::kStraight, {Dot(10, 20), Dash(30, 80)}, 300, "E "},
  };
  for (const Row& row : rows) Check(row);
}

TEST(PaddleTest, ReverseAndAutospace) {
  using model::Mode;
  Row reversed{"reverse: the wired dash contact sends dots", Mode::kIambicB, {Dot(10, 60)}, 300, "I "};
  reversed.reverse = true;
  Check(reversed);
  Row spaced{"autospace: a dot right after a letter waits a letter gap", Mode::kIambicB, {Dot(10, 11), Dot(40, 42)},
             300, "EE "};
  spaced.autospace = true;
  Check(spaced);
  Row held{"autospace: a paddle held at the gap's end goes on", Mode::kIambicB, {Dot(10, 11), Dot(34, 40)}, 300,
           "I "};
  held.autospace = true;
  Check(held);
  Row unspaced{"without autospace the dot follows at once", Mode::kIambicB, {Dot(10, 11), Dot(40, 42)}, 300, nullptr};
  Check(unspaced);
}

TEST(PaddleTest, StuckContactsKeyNothing) {
  using model::Mode;
  const Row rows[] = {
      {"a contact closed at the start keys once it has opened", Mode::kIambicB, {Dot(0, 50), Dot(100, 102)}, 300,
       "E "},
      {"held 20 s: the keying stops until both are open", Mode::kIambicB,
       {Dot(10, 6000), Dash(5000, 5600), Dot(6100, 6102)}, 6300, nullptr},
  };
  for (const Row& row : rows) Check(row);
  // Held 20 s: nothing keyed in the last stretch of the hold, keyed again after.
  PaddleBench b(Mode::kIambicB);
  b.Wire(ScriptOf({Dot(10, 6000), Dot(6100, 6102)}));
  b.sim.Tick(6300);
  model::Runs runs = b.Keyed();
  ASSERT_GE(runs.size(), 2u);
  EXPECT_LE(runs[runs.size() - 2].second, 10u + model::kStuckTicks + 1);
  EXPECT_EQ(runs.back().first, 6100u);
}

// The counts are taken at each element's start: a speed changed between two
// characters keys the second at the new speed.
TEST(PaddleTest, ASpeedChangedBetweenCharactersKeysTheNextAtIt) {
  PaddleBench b(model::Mode::kIambicB);
  b.Wire(ScriptOf({Dot(10, 11), Dot(200, 201)}));
  b.sim.Tick(100);
  {
    InterruptsOff off(InterruptLock());
    SpeedStep(b.s, 80);  // Down: 68, computed counts
  }
  const std::uint64_t dit = b.s.DitTicks;
  b.sim.Tick(200);
  model::Runs runs = b.Keyed();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].second - runs[0].first, 14u);
  EXPECT_EQ(runs[1].second - runs[1].first, dit);
  EXPECT_NE(dit, 14u);
  EXPECT_EQ(b.Text(), "E E ");
}

// A sequence of elements of CQ at the keyer's own spacing, read back.
TEST(PaddleTest, WhatThePaddleKeysIsReadBackWithTheStationsTable) {
  // C: dash-dot-dash-dot, squeezed from the dash and let go in the last dot
  // (iambic A); a letter gap; Q: dash dash dot dash.
  PaddleBench b(model::Mode::kIambicA);
  std::vector<Press> cq = {Dash(10, 150), Dot(12, 150)};  // -.-.: both let go in the fourth element
  cq.push_back(Dash(320, 400));                           // two dashes held
  cq.push_back(Dot(420, 421));                            // a dot pressed in the second dash
  cq.push_back(Dash(445, 446));                           // and a dash in the dot
  b.Wire(ScriptOf(cq));
  b.sim.Tick(800);
  EXPECT_EQ(b.Text(), "C Q ") << Show(b.Keyed());
}

}  // namespace
