// Where the station is when the paddle is pressed: at the main screen it opens
// transmit mode and keys at once, leaving after the hang unless a key was
// typed; behind a popup or the too-small notice it keys nothing; it stops text
// being sent (a logger hears break), makes a logger's text wait, and every
// stop of sending stops it too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/startup.h"
#include "core/station_harness.h"
#include "platform/paddle.h"
#include "platform/sent_text.h"
#include "platform/video.h"
#include "tx/paddle.h"
#include "tx_bench.h"

using namespace platform;

namespace {

constexpr char kEsc = 27;
constexpr std::uint64_t kHangTicks = 137;  // 500 ms

struct Closed {
  bool dash;
  std::uint64_t from, to;  // machine ticks, as the script counts them
};

// A station at its main screen with a paddle on COM1 (dot CTS, dash DSR,
// iambic B, hang 500 ms) and the key on COM2.
struct Bench {
  SimMachine sim;
  Station s;
  std::vector<Closed> closed;
  std::uint64_t offset = 0;  // machine ticks before the fast tick was programmed
  Bench() {
    PaddleWiring w;
    w.com = 1;
    w.hang_ms = 500;
    SetPaddleWiring(w);
    sim.SetLine(1, [this](std::uint64_t tick) {
      std::uint8_t msr = 0;
      for (const Closed& c : closed)
        if (tick + offset >= c.from && tick + offset < c.to) msr |= c.dash ? kMsrDsr : kMsrCts;
      return msr;
    });
    sim.Key(' ');
    StartUp(s);
    offset = sim.Ticks() - TicksSinceProgrammed();
  }
  void Run() {
    try {
      MainLoop(s);
    } catch (const SimOutOfKeys&) {
    }
  }
  std::vector<LineChange> Line() const {
    std::vector<LineChange> out;
    for (const LineChange& c : Changes(sim.McrLog(2))) out.push_back({c.tick + offset, c.down});
    return out;
  }
  std::string Popup() const { return sim.Text(4, 16, 64); }
};

TEST(PaddleStationTest, AtTheMainScreenAPressOpensTransmitModeKeysAtOnceAndLeavesAfterTheHang) {
  Bench b;
  b.closed = {{false, 100, 101}};  // a dot
  harness::WaitSnapshot during(b.s, 100);
  b.sim.Key(0, 2000);  // keeps the script going; a NUL does nothing at the main screen
  std::uint64_t left_at = 0;
  struct Watch {
    Station* s;
    std::uint64_t* left_at;
    SimMachine* sim;
    Vector chained;
    bool was_transmit = false;
    static void Handler(void* c) {
      auto* w = static_cast<Watch*>(c);
      w->chained();
      bool transmit = w->s->Mode == ModeTransmit;
      if (w->was_transmit && !transmit && *w->left_at == 0) *w->left_at = w->sim->Ticks();
      w->was_transmit = transmit;
    }
  } watch{&b.s, &left_at, &b.sim, GetVector(8)};
  SetVector(8, Vector{&Watch::Handler, &watch});
  b.Run();
  SetVector(8, watch.chained);
  std::vector<LineChange> line = b.Line();
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[0], (LineChange{100, true}));  // on the tick the contact closed
  EXPECT_EQ(line[1], (LineChange{114, false}));
  ASSERT_TRUE(during.taken);
  EXPECT_EQ(b.s.Mode, ModeReceive);
  // Out after the hang from the last keying, once its letter was read back.
  EXPECT_GE(left_at, 114 + kHangTicks);
  EXPECT_LE(left_at, 114 + kHangTicks + 3);
}

TEST(PaddleStationTest, TheEchoShowsWhatThePaddleKeyed) {
  Bench b;
  b.closed = {{false, 100, 101}, {true, 200, 201}};  // E, then T
  harness::WaitSnapshot during(b.s, 300);
  b.sim.Key(0, 2000);
  b.Run();
  ASSERT_TRUE(during.taken);
  EXPECT_EQ(during.mode, ModeTransmit);
  EXPECT_EQ(during.Text(4, 16, 18), "E T");
}

TEST(PaddleStationTest, AKeyTypedHandsTransmitModeToTheOperator) {
  Bench b;
  b.closed = {{false, 100, 101}};
  b.sim.Key('E', 150);
  b.Run();  // the script ends in transmit mode, long after the hang
  while (b.sim.Ticks() < 1000) b.sim.Tick();
  EXPECT_EQ(b.s.Mode, ModeTransmit);
}

TEST(PaddleStationTest, BehindAPopupOrTheNoticeAPressKeysNothing) {
  {
    Bench b;
    b.sim.Extended(kKeyAltH, 50);  // the help popup
    b.closed = {{false, 100, 160}, {false, 400, 401}};
    b.sim.Key(' ', 300);  // closes it, the dot still held
    b.sim.Key(0, 1000);
    b.Run();
    std::vector<LineChange> line = b.Line();
    ASSERT_EQ(line.size(), 2u) << "keyed behind the popup";
    EXPECT_EQ(line[0].tick, 400u);
  }
  {
    Bench b;
    harness::AtTick hide(50, [] { SetScreenShown(false); });
    harness::AtTick show(300, [] { SetScreenShown(true); });
    b.closed = {{false, 100, 101}, {false, 400, 401}};
    b.sim.Key(0, 1000);
    b.Run();
    SetScreenShown(true);
    std::vector<LineChange> line = b.Line();
    ASSERT_EQ(line.size(), 2u) << "keyed behind the notice";
    EXPECT_EQ(line[0].tick, 400u);
  }
}

// A press stops the text at once. In a gap of the text the element starts on
// the tick of the press; in a mark, that mark is cut off and the element
// follows an element gap later, or the two would be one mark on the air.
TEST(PaddleStationTest, APressStopsALoggersTextWhichHearsBreakAndThePaddlesElementFollows) {
  std::vector<LineChange> text;
  {
    Bench b;
    b.sim.NetDatagram("paris paris^", 10);
    b.sim.Key(0, 3000);
    b.Run();
    text = b.Line();
  }
  ASSERT_GT(text.size(), 10u);
  // A tick inside the third mark, and one inside the gap after it.
  std::uint64_t in_mark = (text[4].tick + text[5].tick) / 2, in_gap = (text[5].tick + text[6].tick) / 2;
  struct Row { std::uint64_t at; bool in_mark; } rows[] = {{in_mark, true}, {in_gap, false}};
  for (const Row& row : rows) {
    Bench b;
    b.sim.NetDatagram("paris paris^", 10);
    b.closed = {{true, row.at, row.at + 1}};  // a dash
    b.sim.Key(0, 3000);
    b.Run();
    ASSERT_EQ(b.sim.Replies().size(), 1u) << row.in_mark;
    EXPECT_EQ(b.sim.Replies()[0].bytes, "break\r\n");
    std::vector<LineChange> after;
    for (const LineChange& c : b.Line())
      if (c.tick >= row.at) after.push_back(c);
    std::uint64_t start = row.in_mark ? row.at + b.s.GapTicks + 2 : row.at;
    std::vector<LineChange> want = {{start, true}, {start + 42, false}};
    if (row.in_mark) want.insert(want.begin(), LineChange{row.at, false});
    EXPECT_EQ(after, want) << (row.in_mark ? "in a mark" : "in a gap");
  }
}

TEST(PaddleStationTest, ALoggersTextWaitsUntilThePaddleHasBeenIdleForALetterGap) {
  Bench b;
  b.closed = {{false, 100, 101}};       // E: the mark ends at 114
  b.sim.NetDatagram("t", 105);
  b.sim.Key(0, 2000);
  b.Run();
  std::vector<LineChange> line = b.Line();
  ASSERT_EQ(line.size(), 4u);
  EXPECT_GE(line[2].tick, 114u + 45u);  // a letter gap after the paddle's mark
  EXPECT_LE(line[2].tick, 114u + 45u + 3u);
}

TEST(PaddleStationTest, EscStopsTheElementAtOnceAndThePaddleWaitsUntilBothAreOpen) {
  Bench b;
  b.sim.Extended(kKeyF10, 50);
  b.closed = {{false, 100, 300}, {false, 400, 401}};
  b.sim.Key(kEsc, 105);
  b.sim.Key(0, 1000);
  b.Run();
  std::vector<LineChange> line = b.Line();
  ASSERT_EQ(line.size(), 4u);
  EXPECT_EQ(line[0], (LineChange{100, true}));
  EXPECT_EQ(line[1], (LineChange{105, false}));  // cut at Esc
  EXPECT_EQ(line[2], (LineChange{400, true}));   // held on meanwhile: nothing until let go
  EXPECT_EQ(b.s.Mode, ModeTransmit);              // Esc stopped sending; it did not leave
}

TEST(PaddleStationTest, TheRightButtonAndTheHostsStopsStopThePaddle) {
  struct Row {
    const char* name;
    std::function<void(Bench&)> at_120;
  } rows[] = {
      {"the right button", [](Bench& b) { b.sim.Mouse(8, 8, 2, 120), b.sim.Mouse(8, 8, 0, 125); }},
      {"a suspend", [](Bench&) {}},
      {"the watchdog", [](Bench&) {}},
  };
  for (const Row& row : rows) {
    Bench b;
    b.sim.SetMousePresent(true);
    b.s.MousePresent = true;
    b.sim.Extended(kKeyF10, 50);
    b.closed = {{true, 100, 300}};
    row.at_120(b);
    harness::AtTick stop(120 - b.offset, [&] {  // counted from the fast tick's start
      if (std::string(row.name) == "a suspend") StopSendingFromHost();
      if (std::string(row.name) == "the watchdog") b.sim.ReleaseKeyLine(2);
    });
    b.sim.Key(0, 1000);
    b.Run();
    std::vector<LineChange> line = b.Line();
    ASSERT_EQ(line.size(), 2u) << row.name;
    EXPECT_EQ(line[0], (LineChange{100, true})) << row.name;
    EXPECT_GE(line[1].tick, 120u) << row.name;
    EXPECT_LE(line[1].tick, 121u) << row.name;  // cut within a tick, and nothing after while held
  }
}

// The sidetone sounds with the paddle's key, tick for tick, also where the
// port puts the key on the wire a PTT lead (27 ticks) later.
TEST(PaddleStationTest, TheSidetoneFollowsThePaddle) {
  for (int lead : {0, 27}) {
    Bench b;
    b.sim.SetKeyDelay(2, lead);
    b.sim.Extended(kKeyF10, 50);
    b.closed = {{false, 100, 200}, {true, 120, 121}};
    b.sim.Key(0, 1000);
    b.Run();
    std::vector<LineChange> tone;
    for (const SpeakerChange& c : b.sim.SpeakerLog())
      if (c.tick + b.offset >= 100) tone.push_back({c.tick + b.offset, c.on});
    EXPECT_EQ(tone, b.Line()) << lead;
    ASSERT_GE(tone.size(), 6u) << lead;
    EXPECT_EQ(tone[0], (LineChange{100, true})) << lead;  // on the tick the contact closed
  }
}

// The sidetone follows the hand from the paddle's first mark until two seconds
// (or the hang, if longer) after its last; text from the queue is heard with
// the sound device's deep fill.
TEST(PaddleStationTest, TheSidetoneFollowsTheHandWhileThePaddleKeysAndNotForText) {
  struct Row {
    const char* name;
    std::vector<Closed> closed;
    const char* text;
    std::vector<LineChange> live;
  } rows[] = {
      {"a dot", {{false, 100, 101}}, "", {{100, true}, {113 + 546, false}}},
      {"two dots apart", {{false, 100, 101}, {false, 400, 401}}, "", {{100, true}, {413 + 546, false}}},
      {"text", {}, "EE", {}},
  };
  for (const Row& row : rows) {
    Bench b;
    b.closed = row.closed;
    if (*row.text) {
      b.sim.Extended(kKeyF10, 50);
      b.sim.Keys(row.text, 60);
    }
    b.sim.Key(0, 1200);
    b.Run();
    std::vector<LineChange> live;
    for (const SpeakerChange& c : b.sim.SidetoneLiveLog()) live.push_back({c.tick + b.offset, c.on});
    EXPECT_EQ(live, row.live) << row.name;
    if (*row.text) {
      EXPECT_FALSE(b.Line().empty()) << "the text was keyed";
    }
  }
}

}  // namespace
