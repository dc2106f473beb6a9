// The keying interface on a record port, driven by the station's own keyer on
// the simulated machine: the wires a transmitter would get (key, PTT) against
// the station's writes, with lead and tail, at two speeds, and when sending is
// cut off or left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keying_wiring.h"
#include "platform/host/serial/keying_lines.h"
#include "platform/host/process/machine_ini.h"
#include "platform/host/serial/record_line.h"
#include "core/startup.h"
#include "platform/paddle.h"
#include "tx/keyer.h"
#include "tx/paddle.h"
#include "tx/tx_bench.h"

namespace platform::host {
namespace {

constexpr char kEsc = 27;

// The record log beside the simulated machine's own log of COM2.
class Tee : public LineBackend {
 public:
  Tee(LineBackend* a, LineBackend* b) : a_(a), b_(b) {}
  std::uint8_t ModemStatus(std::uint64_t tick) override { return a_->ModemStatus(tick); }
  void ModemControl(std::uint8_t mcr, std::uint64_t tick) override {
    a_->ModemControl(mcr, tick);
    b_->ModemControl(mcr, tick);
  }
  void TickEnded(std::uint64_t tick) override {
    a_->TickEnded(tick);
    b_->TickEnded(tick);
  }
  void CutKeying() override { b_->CutKeying(); }
  bool KeyingBusy() const override { return b_->KeyingBusy(); }
  int KeyDelayTicks() const override { return b_->KeyDelayTicks(); }
  std::uint64_t KeyReleases() const override { return a_->KeyReleases() + b_->KeyReleases(); }
  void HoldPtt(bool on) override { b_->HoldPtt(on); }
  void SetPttLeadMs(int lead_ms) override { b_->SetPttLeadMs(lead_ms); }

 private:
  LineBackend *a_, *b_;
};

struct WireChange {
  std::uint64_t tick;
  int level;
  bool operator==(const WireChange&) const = default;
};

struct Log {
  std::vector<McrWrite> writes;
  std::vector<WireChange> key, ptt;
  std::vector<std::string> order;  // "key 1", "ptt 0", ... as written
};

Log ReadLog(const std::string& path) {
  std::ifstream in(path);
  Log log;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::uint64_t tick;
    std::int64_t micros;
    std::string third, fourth;
    fields >> tick >> micros >> third >> fourth;
    if (fourth.empty()) {
      log.writes.push_back({tick, static_cast<std::uint8_t>(std::stoi(third, nullptr, 16))});
    } else {
      (third == "key" ? log.key : log.ptt).push_back({tick, std::stoi(fourth)});
      log.order.push_back(third + " " + fourth);
    }
  }
  return log;
}

std::ostream& operator<<(std::ostream& os, const WireChange& c) { return os << c.tick << ":" << c.level; }

// The station's DTR changes, as wire changes moved by Shift ticks.
std::vector<WireChange> Shifted(const std::vector<McrWrite>& writes, std::uint64_t shift) {
  std::vector<WireChange> out;
  for (const LineChange& c : Changes(writes)) out.push_back({c.tick + shift, c.down ? 1 : 0});
  return out;
}

// A transmitter on COM2 as a record port with a keying interface.
struct Rig {
  TxBench b;
  std::string path;
  RecordLine record;
  Tee tee;

  explicit Rig(const KeyingOptions& options)
      : path(::testing::TempDir() + "/keying_" + std::to_string(getpid())),
        record([] { return 0; }, options),
        tee(AttachedLine(2), &record) {
    std::string error;
    EXPECT_TRUE(record.Open(path, error)) << error;
    AttachLine(2, &tee);
  }
  ~Rig() {
    AttachLine(2, nullptr);
    unlink(path.c_str());
  }
  void Send(const char* text) {
    b.s.TxQueue = text;
    b.Drain();
  }
  Log Finish(std::uint64_t ticks) {
    b.sim.Tick(ticks);
    record.Stop();
    return ReadLog(path);
  }
};

TEST(HostKeyingTest, EveryMarkAndGapKeepsItsLengthShiftedByTheLead) {
  struct Row {
    int lead_ms;
    std::int16_t speed;
    std::uint64_t lead_ticks;
  } rows[] = {
      {0, 70, 0}, {50, 70, 14}, {200, 70, 55}, {0, 30, 0}, {50, 30, 14}, {200, 30, 55},
  };
  for (const Row& row : rows) {
    // A tail longer than the letter gap at the slower speed holds PTT through the message.
    Rig r(Wiring(WireLine::kRts, WireLine::kDtr, row.lead_ms, 500));
    r.b.s.TxSpeed = row.speed;
    SetTxTiming(r.b.s);
    r.Send("PARIS");
    Log log = r.Finish(400);
    std::string where = "lead " + std::to_string(row.lead_ms) + " ms, speed " + std::to_string(row.speed);

    EXPECT_EQ(log.writes.size(), r.b.Line().size()) << where;  // the station's lines as before
    for (std::size_t i = 0; i < log.writes.size() && i < r.b.Line().size(); ++i) {
      EXPECT_EQ(log.writes[i].tick, r.b.Line()[i].tick) << where << ", write " << i;
      EXPECT_EQ(log.writes[i].value, r.b.Line()[i].value) << where << ", write " << i;
    }
    std::vector<WireChange> station = Shifted(r.b.Line(), 0);
    ASSERT_EQ(station.size(), 2u * 14) << where;  // PARIS has 14 marks
    EXPECT_EQ(log.key, Shifted(r.b.Line(), row.lead_ticks)) << where;
    std::vector<WireChange> ptt = {{station.front().tick, 1}, {station.back().tick + row.lead_ticks + 137, 0}};
    EXPECT_EQ(log.ptt, ptt) << where;
    EXPECT_EQ(log.order.front(), "ptt 1") << where;
    EXPECT_EQ(log.order.back(), "ptt 0") << where;
  }
}

TEST(HostKeyingTest, ANewMessageInsideTheTailKeepsPttUpAndOneAfterItStartsWithANewLead) {
  struct Row {
    std::uint64_t pause_ticks;  // from the end of the first message to the second
    std::size_t ptt_changes;
  } rows[] = {{30, 2}, {200, 4}};
  for (const Row& row : rows) {
    Rig r(Wiring(WireLine::kDtr, WireLine::kRts, 50, 300));  // 14 and 82 ticks
    r.Send("E");
    r.b.sim.Tick(row.pause_ticks);
    r.Send("E");
    Log log = r.Finish(400);
    std::vector<WireChange> station = Shifted(r.b.Line(), 0);
    ASSERT_EQ(station.size(), 4u);
    EXPECT_EQ(log.key, Shifted(r.b.Line(), 14)) << row.pause_ticks;
    ASSERT_EQ(log.ptt.size(), row.ptt_changes) << row.pause_ticks;
    EXPECT_EQ(log.ptt.front(), (WireChange{station[0].tick, 1})) << row.pause_ticks;
    EXPECT_EQ(log.ptt.back(), (WireChange{station[3].tick + 14 + 82, 0})) << row.pause_ticks;
    if (row.ptt_changes == 4) {
      EXPECT_EQ(log.ptt[1], (WireChange{station[1].tick + 14 + 82, 0}));
      EXPECT_EQ(log.ptt[2], (WireChange{station[2].tick, 1}));  // a whole lead again
    }
  }
}

// Esc, a buffer key and a port change cut a mark off: the key drops at once,
// PTT after its tail; a character keyed to its end reaches the wire whole.
TEST(HostKeyingTest, CuttingOffOrLeavingDropsTheKeyAndThenPttAfterItsTail) {
  struct Row {
    const char* name;
    void (*script)(SimMachine& sim);
    bool cut;                  // the key drops on the tick of the station's cut-off write
    std::uint64_t latest_key;  // else at the latest this many ticks after the last write of 1
    bool whole;                // every mark reaches the wire whole
  } rows[] = {
      {"Esc in a dash",
       [](SimMachine& sim) {
         sim.Keys("TTT");
         sim.Key(kEsc, 40);
         sim.Key(kEsc, 60);
       },
       true, 0, false},
      {"F1 in a dash",
       [](SimMachine& sim) {
         sim.Keys("TTT");
         sim.Extended(kKeyF1, 40);
       },
       true, 0, false},
      {"Alt-3 in a dash",
       [](SimMachine& sim) {
         sim.Keys("TTT");
         sim.Extended(kKeyAlt3, 40);
       },
       true, 0, false},
      {"leaving after the last character",
       [](SimMachine& sim) {
         sim.Keys("E");
         sim.Key(kEsc, 70);
       },
       false, 14, true},
  };
  for (const Row& row : rows) {
    Rig r(Wiring(WireLine::kRts, WireLine::kDtr, 50, 200));  // 14 and 55 ticks
    r.b.s.Buffers[1] = "E";
    r.b.s.Mode = ModeReceive;
    row.script(r.b.sim);
    RunTransmitMode(r.b.s);
    Log log = r.Finish(300);
    std::vector<McrWrite> writes = r.b.Line();
    ASSERT_FALSE(log.key.empty()) << row.name;
    ASSERT_FALSE(log.ptt.empty()) << row.name;
    EXPECT_EQ(log.key.back().level, 0) << row.name;
    // A cut-off comes between ticks: its tail counts from the next one.
    EXPECT_EQ(log.ptt.back().level, 0) << row.name;
    EXPECT_GE(log.ptt.back().tick, log.key.back().tick + 55) << row.name;
    EXPECT_LE(log.ptt.back().tick, log.key.back().tick + 56) << row.name;
    EXPECT_EQ(log.order.back(), "ptt 0") << row.name;
    std::uint64_t last_down = 0;
    for (const McrWrite& w : writes)
      if (w.value & kMcrDtr) last_down = w.tick;
    if (row.cut) {
      // The first cut-off write after the dash began.
      std::uint64_t cut = 0;
      for (std::size_t i = 1; i < writes.size() && !cut; ++i)
        if ((writes[i - 1].value & kMcrDtr) && !(writes[i].value & kMcrDtr)) cut = writes[i].tick;
      EXPECT_EQ(log.key[1], (WireChange{cut, 0})) << row.name;
    } else {
      EXPECT_LE(log.key.back().tick, last_down + row.latest_key) << row.name;
      EXPECT_GE(log.key.back().tick, last_down) << row.name;
    }
    if (row.whole) {
      EXPECT_EQ(log.key, Shifted(writes, 14)) << row.name;
    }
  }
}

TEST(HostKeyingTest, ALogStoppedInsideTheLeadOrTheTailEndsWithBothWiresDown) {
  // E: the station keys ticks 1..15, the wire 28..42, PTT holds to 124.
  struct Row {
    std::uint64_t ticks;  // run before the end
    std::vector<std::string> wires;
  } rows[] = {
      {20, {"ptt 1", "ptt 0"}},                            // the mark still in the lead
      {35, {"ptt 1", "key 1", "key 0", "ptt 0"}},          // on the wire
      {100, {"ptt 1", "key 1", "key 0", "ptt 0"}},         // in the tail
  };
  for (const Row& row : rows) {
    Rig r(Wiring(WireLine::kRts, WireLine::kDtr, 100, 300));  // 27 and 82 ticks
    r.b.s.TxQueue = "E";
    r.b.sim.Tick(row.ticks);
    std::uint64_t end = TicksSinceProgrammed();
    Log log = r.Finish(0);
    EXPECT_EQ(log.order, row.wires) << row.ticks;
    ASSERT_FALSE(log.ptt.empty());
    EXPECT_EQ(log.ptt.back(), (WireChange{end, 0})) << row.ticks;
    if (row.ticks == 35) {
      EXPECT_EQ(log.key.back(), (WireChange{end, 0}));
    }
  }
}

// With a long lead the wire runs far behind the station: whatever stops
// sending, in a gap or in a mark, drops everything the lead still holds, and
// only what the station keys afterwards reaches the wire.
TEST(HostKeyingTest, StoppingInAGapOrAMarkDropsWhatTheLeadStillHolds) {
  // TTT at the start speed: the station keys 1..43, 88..131, 176..219; the wire 137 ticks later.
  struct Row {
    const char* name;
    std::uint64_t at;  // the tick of the key
    void (*key)(SimMachine& sim, std::uint64_t at);
  } rows[] = {
      {"Esc in a gap, nothing on the wire yet", 60, [](SimMachine& sim, std::uint64_t at) { sim.Key(kEsc, at); }},
      {"Esc in a gap, a mark on the wire", 160, [](SimMachine& sim, std::uint64_t at) { sim.Key(kEsc, at); }},
      {"F1 in a gap", 60, [](SimMachine& sim, std::uint64_t at) { sim.Extended(kKeyF1, at); }},
      {"F1 in a mark", 110, [](SimMachine& sim, std::uint64_t at) { sim.Extended(kKeyF1, at); }},
      {"Alt-3 in a gap", 60, [](SimMachine& sim, std::uint64_t at) { sim.Extended(kKeyAlt3, at); }},
      {"Alt-3 in a gap, a mark on the wire", 160,
       [](SimMachine& sim, std::uint64_t at) { sim.Extended(kKeyAlt3, at); }},
      {"Backspace on the last character", 160, [](SimMachine& sim, std::uint64_t at) {
         sim.Key(8, at);
         sim.Key(8, at);
         sim.Key(8, at);
       }},
      {"the right button in a gap", 60, [](SimMachine& sim, std::uint64_t at) {
         sim.Mouse(8, 8, 2, at);
         sim.Mouse(8, 8, 0, at + 3);
       }},
      {"the right button in a mark", 110, [](SimMachine& sim, std::uint64_t at) {
         sim.Mouse(8, 8, 2, at);
         sim.Mouse(8, 8, 0, at + 3);
       }},
      {"the right button in a gap, a mark on the wire", 240, [](SimMachine& sim, std::uint64_t at) {
         sim.Mouse(8, 8, 2, at);
         sim.Mouse(8, 8, 0, at + 3);
       }},
      {"a logger's abort in a gap", 60,
       [](SimMachine& sim, std::uint64_t at) { sim.NetDatagram("\x1b" "4", at); }},
  };
  for (const Row& row : rows) {
    Rig r(Wiring(WireLine::kRts, WireLine::kDtr, 500, 200));  // 137 and 55 ticks
    r.b.sim.SetMousePresent(true);
    r.b.s.MousePresent = true;
    r.b.s.Buffers[1] = "E";
    r.b.s.Mode = ModeReceive;
    r.b.sim.Keys("TTT");
    row.key(r.b.sim, row.at);
    r.b.sim.Key(kEsc, 700);
    r.b.sim.Key(kEsc, 701);
    RunTransmitMode(r.b.s);
    Log log = r.Finish(300);
    std::vector<WireChange> keyed_after;
    for (const WireChange& c : Shifted(r.b.Line(), 137))
      if (c.tick > row.at + 137) keyed_after.push_back(c);
    std::vector<WireChange> wire_after, wire_before;
    for (const WireChange& c : log.key) (c.tick > row.at + 1 ? wire_after : wire_before).push_back(c);
    EXPECT_EQ(wire_after, keyed_after) << row.name;
    if (!wire_before.empty()) {
      EXPECT_EQ(wire_before.back().level, 0) << row.name;
      EXPECT_GE(wire_before.back().tick + 1, row.at) << row.name;
    }
    ASSERT_FALSE(log.ptt.empty()) << row.name;
    std::uint64_t last_busy = keyed_after.empty() ? row.at : keyed_after.back().tick;
    EXPECT_GE(log.ptt.back().tick, last_busy + 55) << row.name;
    EXPECT_LE(log.ptt.back().tick, last_busy + 56) << row.name;
  }
}

// A paddle pressed while text is keyed behind a long lead stops the text as
// Esc does: what the lead still holds of it never goes out, the wire's mark
// is cut at the press, and only the paddle's own element follows, a lead
// after the station keys it; PTT falls a tail after that.
TEST(HostKeyingTest, APaddlePressDropsWhatTheLeadStillHoldsOfTheText) {
  constexpr std::uint64_t kLead = 137, kTail = 55;  // 500 and 200 ms
  struct Row {
    const char* name;
    std::uint64_t press;
  } rows[] = {{"the station in a gap, the wire in a mark", 160}, {"the station in a mark", 110}};
  for (const Row& row : rows) {
    Rig r(Wiring(WireLine::kRts, WireLine::kDtr, 500, 200));
    PaddleWiring w;
    w.com = 1;
    SetPaddleWiring(w);
    PaddleStart(r.b.s);
    const std::uint64_t press = row.press;
    r.b.sim.SetLine(1, [press](std::uint64_t tick) { return tick >= press && tick < press + 3 ? kMsrCts : std::uint8_t{0}; });
    r.b.s.TxQueue = "TTT";
    Log log = r.Finish(900);
    std::vector<WireChange> keyed = Shifted(r.b.Line(), 0);
    std::vector<WireChange> text, paddle;
    // A mark of the text running at the press ends there; the rest is the paddle's.
    for (const WireChange& c : keyed) (c.tick < press || (c.tick == press && c.level == 0) ? text : paddle).push_back(c);
    // The text was under way, and the paddle keyed one dot after the press.
    ASSERT_GE(text.size(), 2u) << row.name;
    ASSERT_GE(paddle.size(), 2u) << row.name;
    ASSERT_EQ(paddle.size() % 2, 0u) << row.name;
    EXPECT_EQ(paddle[paddle.size() - 2].level, 1) << row.name;
    EXPECT_EQ(paddle.back().tick - paddle[paddle.size() - 2].tick, static_cast<std::uint64_t>(r.b.s.DitTicks)) << row.name;
    // On the wire: the text as far as it had come out by the press, cut there.
    std::vector<WireChange> expected;
    for (const WireChange& c : text)
      if (c.tick + kLead < press) expected.push_back({c.tick + kLead, c.level});
    if (!expected.empty() && expected.back().level == 1) expected.push_back({press, 0});
    for (const WireChange& c : paddle)
      if (c.tick + kLead > press) expected.push_back({c.tick + kLead, c.level});
    EXPECT_EQ(log.key, expected) << row.name;
    ASSERT_FALSE(log.ptt.empty()) << row.name;
    EXPECT_EQ(log.ptt.back(), (WireChange{paddle.back().tick + kLead + kTail, 0})) << row.name;
  }
}

// With a lead longer than a letter gap the wire runs a character or more
// behind the station. Leaving transmit mode with nothing queued, the
// station's own return to receive mode after a logger's text, a reset and the
// end of a tune stop nothing: what was keyed reaches the wire whole, and PTT
// falls after its tail.
TEST(HostKeyingTest, WhatIsNotStoppedReachesTheWireWholeBehindALongLead) {
  const std::string esc(1, kEsc);
  struct Row {
    const char* name;
    void (*script)(SimMachine& sim);
    bool main_screen;  // run from the main screen (else transmit mode at once)
  } rows[] = {
      {"a logger's text", [](SimMachine& sim) { sim.NetDatagram("cq test qz9qz", 10); }, true},
      {"a logger's eee", [](SimMachine& sim) { sim.NetDatagram("eee", 10); }, true},
      {"a logger's tune", [](SimMachine& sim) { sim.NetDatagram("\x1b" "c2", 10); }, true},
      {"a reset after the text", [](SimMachine& sim) {
         sim.NetDatagram("test", 10);
         sim.NetDatagram("\x1b" "0", 370);
       }, true},
      {"Esc once the text is keyed", [](SimMachine& sim) {
         sim.Extended(kKeyF10, 10);
         sim.Keys("TEST", 10);
         sim.Key(kEsc, 370);
       }, true},
      {"F1 once the text is keyed", [](SimMachine& sim) {
         sim.Keys("TEST");
         sim.Extended(kKeyF1, 370);
         sim.Key(kEsc, 1000);
         sim.Key(kEsc, 1001);
       }, false},
  };
  for (const Row& row : rows) {
    Rig r(Wiring(WireLine::kDtr, WireLine::kRts, 500, 300));  // 137 and 82 ticks
    r.b.s.Buffers[1] = "E";
    r.b.s.Mode = ModeReceive;
    row.script(r.b.sim);
    if (row.main_screen) {
      try {
        MainLoop(r.b.s);
      } catch (const SimOutOfKeys&) {
      }
    } else {
      RunTransmitMode(r.b.s);
    }
    Log log = r.Finish(1500);
    std::vector<WireChange> keyed = Shifted(r.b.Line(), 137);
    ASSERT_FALSE(keyed.empty()) << row.name;
    EXPECT_EQ(log.key, keyed) << row.name;
    ASSERT_FALSE(log.ptt.empty()) << row.name;
    EXPECT_EQ(log.ptt.back(), (WireChange{keyed.back().tick + 82, 0})) << row.name;
  }
}

// A logger's echo goes back as the text's last key-up reaches the wire, a
// lead after the station keyed it, and never before.
TEST(HostKeyingTest, AnEchoGoesBackAsTheLastKeyUpReachesTheWire) {
  struct Row {
    int lead_ms;
    std::uint64_t lead_ticks;
    const char* text;
  } rows[] = {{0, 0, "e^"}, {50, 14, "e^"}, {500, 137, "e^"}, {500, 137, "cq test qz9qz^"}};
  for (const Row& row : rows) {
    Rig r(Wiring(WireLine::kDtr, WireLine::kRts, row.lead_ms, 300));
    r.b.s.Mode = ModeReceive;
    r.b.sim.NetDatagram(row.text, 10);
    try {
      MainLoop(r.b.s);
    } catch (const SimOutOfKeys&) {
    }
    std::string where = std::string(row.text) + ", lead " + std::to_string(row.lead_ms);
    Log log = r.Finish(1000);
    ASSERT_EQ(r.b.sim.Replies().size(), 1u) << where;
    ASSERT_FALSE(log.key.empty()) << where;
    std::uint64_t offset = r.b.sim.Ticks() - TicksSinceProgrammed();
    std::uint64_t reply = r.b.sim.Replies()[0].tick - offset;
    EXPECT_GE(reply, log.key.back().tick) << where;
    EXPECT_LE(reply, log.key.back().tick + 1) << where;
  }
}

// The paddle keys through the lead as all keying does: PTT with its first
// element, the key a lead later, PTT down after the tail. The sidetone is
// the operator's and follows the paddle at once.
TEST(HostKeyingTest, ThePaddleKeysThroughTheLeadWithItsSidetoneAtOnce) {
  Rig r(Wiring(WireLine::kDtr, WireLine::kRts, 100, 300));  // 27 and 82 ticks
  PaddleWiring w;
  w.com = 1;
  SetPaddleWiring(w);
  PaddleStart(r.b.s);
  r.b.sim.SetLine(1, [](std::uint64_t tick) { return tick >= 20 && tick < 60 ? kMsrCts : std::uint8_t{0}; });
  Log log = r.Finish(600);
  std::vector<WireChange> keyed = Shifted(r.b.Line(), 0);
  ASSERT_EQ(keyed.size(), 4u);  // two dots
  EXPECT_EQ(keyed.front(), (WireChange{20, 1}));
  EXPECT_EQ(log.key, Shifted(r.b.Line(), 27));
  ASSERT_EQ(log.ptt.size(), 2u);
  EXPECT_EQ(log.ptt[0], (WireChange{20, 1}));
  EXPECT_EQ(log.ptt[1], (WireChange{keyed.back().tick + 27 + 82, 0}));
  std::vector<WireChange> tone;
  for (const SpeakerChange& c : r.b.sim.SpeakerLog()) tone.push_back({c.tick, c.on ? 1 : 0});
  EXPECT_EQ(tone, keyed);
}

// The record port's watchdog: a tick that stops for 100 ms drops both wires,
// and the keying that goes on afterwards starts with PTT and a whole lead.
TEST(HostKeyingTest, AStalledTickDropsBothWiresAndKeyingAgainTakesANewLead) {
  struct Row {
    std::int64_t stall_us;
    std::vector<std::string> wires;
  } rows[] = {
      {99'999, {"ptt 1", "key 1", "key 0", "ptt 0"}},
      {100'000, {"ptt 1", "key 1", "key 0", "ptt 0", "ptt 1", "key 1", "key 0", "ptt 0"}},
  };
  for (const Row& row : rows) {
    std::int64_t micros = 0;
    RecordLine record([&] { return micros; }, Wiring(WireLine::kRts, WireLine::kDtr, 50, 200));
    std::string path = ::testing::TempDir() + "/stall_" + std::to_string(getpid()), error;
    ASSERT_TRUE(record.Open(path, error)) << error;
    std::uint64_t tick = 0;
    auto key_for = [&](int ticks) {
      for (int i = 0; i < ticks; ++i) {
        micros += 3662;
        record.ModemControl(kMcrDtr, ++tick);
        record.TickEnded(tick);
        record.Watch();
      }
    };
    key_for(20);
    micros += row.stall_us;
    record.Watch();
    std::uint64_t stalled_at = tick;
    key_for(20);
    record.Stop();
    Log log = ReadLog(path);
    unlink(path.c_str());
    EXPECT_EQ(log.order, row.wires) << row.stall_us;
    EXPECT_EQ(record.WatchdogDrops(), row.wires.size() == 8 ? 1u : 0u) << row.stall_us;
    if (row.wires.size() == 8) {
      EXPECT_EQ(log.key[1], (WireChange{stalled_at, 0}));
      EXPECT_EQ(log.ptt[1], (WireChange{stalled_at, 0}));
      EXPECT_EQ(log.ptt[2], (WireChange{stalled_at + 1, 1}));
      EXPECT_EQ(log.key[2], (WireChange{stalled_at + 1 + 14, 1}));
    }
  }
}

TEST(HostKeyingTest, WithoutPttTheKeyLineIsTheStationsDtrAndTheSpareLineItsRts) {
  struct Row {
    KeyingOptions options;
    std::uint8_t mcr;
    std::uint8_t wires;
  } rows[] = {
      {Wiring(WireLine::kDtr, WireLine::kNone, 0, 200), kMcrDtr, kMcrDtr},
      {Wiring(WireLine::kDtr, WireLine::kNone, 0, 200), kMcrRts, kMcrRts},
      {Wiring(WireLine::kRts, WireLine::kNone, 0, 200), kMcrDtr, kMcrRts},
      {Wiring(WireLine::kRts, WireLine::kNone, 0, 200), kMcrRts, kMcrDtr},
      {Wiring(WireLine::kRts, WireLine::kDtr, 0, 200), kMcrDtr | kMcrRts, kMcrDtr | kMcrRts},
      {Wiring(WireLine::kRts, WireLine::kDtr, 0, 200), kMcrRts, 0},  // PTT is no spare line
      {Wiring(WireLine::kDtr, WireLine::kRts, 0, 200), 0x1C, 0},     // OUT1, OUT2, loop have no wire
  };
  for (const Row& row : rows) {
    KeyingLines lines(row.options);
    lines.Write(row.mcr, true);
    EXPECT_EQ(lines.Wires(), row.wires) << "mcr " << int(row.mcr) << ", key " << int(row.options.key);
  }
}

TEST(HostKeyingTest, TheKeyRisesOnlyAfterPttHasBeenUpForTheLeadAndNeverStandsAlone) {
  // Random marks and gaps, longer and shorter than the lead and the tail,
  // written from the tick and from the foreground.
  KeyingLines lines(Wiring(WireLine::kDtr, WireLine::kRts, 50, 10));  // 14 and 3 ticks
  std::uint32_t seed = 7;
  bool key_was = false, ptt_was = false;
  int ptt_since = 0;
  for (int tick = 0; tick < 20000; ++tick) {
    seed = seed * 1103515245u + 12345u;
    bool down = (seed >> 16) % 3 == 0;
    lines.Write(down ? kMcrDtr : 0, (seed >> 20) % 5 != 0);
    lines.Tick();
    if (lines.Ptt() && !ptt_was) ptt_since = tick;
    ASSERT_FALSE(lines.Key() && !lines.Ptt()) << "tick " << tick;
    if (lines.Key() && !key_was) {
      ASSERT_GE(tick - ptt_since, 14) << "tick " << tick;
    }
    key_was = lines.Key();
    ptt_was = lines.Ptt();
  }
}

std::string Describe(const KeyingOptions& k) {
  auto name = [](WireLine l) { return l == WireLine::kDtr ? "DTR" : l == WireLine::kRts ? "RTS" : "none"; };
  return std::string("key ") + name(k.key) + " ptt " + name(k.ptt) + " lead " + std::to_string(k.lead_ms) + " tail " +
         std::to_string(k.tail_ms) + (k.given ? "" : " (not given)");
}

TEST(HostKeyingTest, MachineIniNamesTheKeyLinePttLeadAndTail) {
  struct Row {
    const char* value;
    const char* described;
  } rows[] = {
      {"tty /dev/ttyUSB0", "key DTR ptt none lead 0 tail 200 (not given)"},
      {"record keying.log", "key DTR ptt none lead 0 tail 200 (not given)"},
      {"tty /dev/ttyUSB0 key RTS", "key RTS ptt none lead 0 tail 200"},
      {"tty /dev/ttyUSB0 key rts ptt dtr", "key RTS ptt DTR lead 50 tail 200"},
      {"record keying.log PTT RTS Lead 100 TAIL 300", "key DTR ptt RTS lead 100 tail 300"},
      {"tty /dev/ttyUSB0 ptt none lead 20", "key DTR ptt none lead 20 tail 200"},
      {"record keying.log key RTS ptt DTR lead 100 tail 300", "key RTS ptt DTR lead 100 tail 300"},
      {"tty /dev/ttyUSB0 ptt DTR key RTS lead 0 tail 0", "key RTS ptt DTR lead 0 tail 0"},
      {"tty /dev/ttyUSB0 ptt RTS lead 500 tail 2000", "key DTR ptt RTS lead 500 tail 2000"},
  };
  for (const Row& row : rows) {
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(ParseMachineIni(std::string("COM2 = ") + row.value, "MACHINE.INI", machine, error)) << row.value << ": " << error;
    EXPECT_EQ(Describe(machine.com[1].keying), row.described) << row.value;
  }
}

TEST(HostKeyingTest, BadKeyingOptionsAreOneErrorOfTheirLine) {
  struct Row {
    const char* value;
    const char* error;
  } rows[] = {
      {"tty /dev/ttyUSB0 key CTS", "bad key 'CTS': DTR or RTS"},
      {"tty /dev/ttyUSB0 key none", "bad key 'none': DTR or RTS"},
      {"tty /dev/ttyUSB0 ptt DSR", "bad ptt 'DSR': RTS, DTR or none"},
      {"tty /dev/ttyUSB0 key DTR ptt DTR", "ptt cannot be the key line (DTR)"},
      {"tty /dev/ttyUSB0 ptt DTR", "ptt cannot be the key line (DTR)"},  // the key is DTR where not given
      {"record k.log ptt dtr lead 100", "ptt cannot be the key line (DTR)"},
      {"tty /dev/ttyUSB0 key RTS ptt RTS", "ptt cannot be the key line (RTS)"},
      {"record k.log lead 501", "bad lead '501': milliseconds from 0 to 500"},
      {"record k.log lead -1", "bad lead '-1': milliseconds from 0 to 500"},
      {"record k.log lead 12.5", "bad lead '12.5': milliseconds from 0 to 500"},
      {"record k.log tail 2001", "bad tail '2001': milliseconds from 0 to 2000"},
      {"record k.log tail", "tail needs a value"},
      {"record k.log lead 10 lead 20", "lead given twice"},
      {"record k.log line CTS", "unexpected 'line'"},
      {"practice 20 ptt RTS", "unexpected 'ptt'"},
  };
  for (const Row& row : rows) {
    MachineDescription machine;
    std::string error;
    EXPECT_FALSE(ParseMachineIni(std::string("\nCOM2 = ") + row.value, "MACHINE.INI", machine, error)) << row.value;
    EXPECT_EQ(error, std::string("MACHINE.INI:2: ") + row.error) << row.value;
  }
}

}  // namespace
}  // namespace platform::host
