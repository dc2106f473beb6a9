// The network keyer on the simulated station: a logger's text keyed tick for
// tick as the same text typed after F10, the prosigns and speed steps, every
// ESC request's effect on the queue, speed, pitch and PTT, the replies, and
// where the station is when a datagram arrives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/startup.h"
#include "platform/machine.h"
#include "platform/net_mailbox.h"
#include "platform/video.h"
#include "tx/net_keyer.h"
#include "core/station_harness.h"
#include "tx_bench.h"

using namespace platform;

namespace {

constexpr char kEsc = 27, kEnter = 13;
constexpr double kTicksPerSecond = 1193181.0 / 4369.0;
const std::string kE(1, kEsc);

// A station at its main screen in receive mode, as start-up leaves it.
struct NetBench {
  SimMachine sim;
  Station s;
  NetBench() {
    sim.Key(' ');
    StartUp(s);
  }
  // The main loop until the script has nothing left; the mode it was left in.
  void Run() {
    try {
      MainLoop(s);
    } catch (const SimOutOfKeys&) {
    }
  }
  const std::vector<McrWrite>& Line() const { return sim.McrLog(2); }
  // A machine tick (the script's clock) as the line log counts it.
  std::uint64_t LogTick(std::uint64_t at) const { return at - offset; }
  std::uint64_t offset = sim.Ticks() - TicksSinceProgrammed();
  std::string TxField() const { return sim.Text(24, 67, 69); }
  std::string Popup() const { return sim.Text(4, 16, 64); }
};

// The same text typed: F10 and the keys at tick At, and Esc to leave once sent.
std::vector<LineChange> Typed(const std::string& keys, std::uint64_t at) {
  NetBench b;
  b.sim.Extended(kKeyF10, at);
  b.sim.Keys(keys, at);
  b.Run();  // ends waiting for a key, while the text is still keyed
  while (!b.s.TxQueue.empty()) b.sim.Tick();
  return Changes(b.Line());
}

TEST(NetKeyerTest, TextKeysTickForTickAsTheSameTextTyped) {
  struct Row { const char* datagram; const char* typed; } rows[] = {
      {"cq cq de qz9qz", "CQ CQ DE QZ9QZ"},
      {"tu 5nn 14\r\n", "TU 5NN 14"},
      {"rst 599 %1", "RST 599 1"},         // % dropped: a logger expands its own macros
      {"a.b,c:d", "ABCD"},                  // characters without a sequence skipped
      {"= / ?", "= / ?"},
      {"e~e", "EE"},                        // '~' keys no gap of its own, as the daemon's
  };
  for (const Row& row : rows) {
    constexpr std::uint64_t kAt = 40;
    NetBench b;
    b.sim.NetDatagram(row.datagram, kAt);
    b.Run();
    std::vector<LineChange> net = Changes(b.Line());
    ASSERT_FALSE(net.empty()) << row.datagram;
    EXPECT_EQ(net, Typed(row.typed, kAt)) << row.datagram;
    EXPECT_EQ(b.s.Mode, ModeReceive) << row.datagram;  // left by itself once sent
  }
}

TEST(NetKeyerTest, ProsignsKeyTheirSignsAsOneCharacter) {
  struct Row { const char* datagram; const char* marks; } rows[] = {
      {"*", ".-.-."}, {"=", "-...-"}, {"<", "...-.-"}, {"(", "-.--."},
      {"!", "...-."}, {"&", ".-..."}, {">", "-...-.-"}, {"e*e", ". .-.-. ."},
  };
  for (const Row& row : rows) {
    NetBench b;
    b.sim.NetDatagram(row.datagram, 10);
    b.Run();
    EXPECT_EQ(Marks(b.Line(), b.s), row.marks) << row.datagram;
  }
}

// The dot lengths keyed before and after each speed step, and the speed the
// status line shows at the end.
TEST(NetKeyerTest, PlusAndMinusStepTheSpeedBy2WpmFromThatPointOn) {
  NetBench probe;
  probe.sim.NetDatagram(kE + "220", 5);
  probe.Run();

  struct Row { const char* text; int steps; } rows[] = {{"e+e", 1}, {"e-e", -1}, {"e++e", 2}, {"e+-e", 0}};
  for (const Row& row : rows) {
    NetBench b;
    b.sim.NetDatagram(kE + "220", 5);
    b.sim.NetDatagram(row.text, 10);
    b.Run();
    std::vector<std::uint64_t> runs = Runs(b.Line());
    ASSERT_EQ(runs.size(), 3u) << row.text;
    EXPECT_EQ(runs[0], probe.s.DitTicks) << row.text;
    EXPECT_EQ(runs[2], b.s.DitTicks) << row.text;
    // The nearest speed number to the speed asked, not steps on steps.
    EXPECT_EQ(b.s.TxSpeed, SpeedNumberForWpm(20 + 2 * row.steps)) << row.text;
    EXPECT_NEAR(KeyedWpm(b.s), 20 + 2 * row.steps, 1.5) << row.text;  // speed numbers lie up to 2 WPM apart here
    EXPECT_EQ(std::stoi(b.TxField()), b.s.TxSpeed) << row.text;
  }
}

// The speed number chosen keys PARIS at the speed asked, to the nearest step
// the speed numbers have; out of range or malformed changes nothing.
TEST(NetKeyerTest, Escape2SetsTheSpeedNumberThatKeysNearestTheWpmAsked) {
  struct Row { std::string value; int wpm; } rows[] = {
      {"12", 12}, {"20", 20}, {"25", 25}, {"30", 30}, {"35", 35}, {"40", 40},
      {"3", 0}, {"61", 0}, {"-20", 0}, {"2x", 0}, {"", 0}, {" 20", 0},
  };
  for (const Row& row : rows) {
    NetBench b;
    b.sim.NetDatagram(kE + "2" + row.value, 10);
    b.sim.NetDatagram("paris paris", 20);
    b.Run();
    if (row.wpm == 0) {
      EXPECT_EQ(b.s.TxSpeed, 70) << row.value;
      EXPECT_EQ(b.s.DitTicks, 14) << row.value;  // the start counts stay
      EXPECT_EQ(b.TxField(), " 70") << row.value;
      continue;
    }
    // One PARIS and its word gap: first key-down to that of the second word,
    // after the 14 marks of the first.
    std::vector<LineChange> c = Changes(b.Line());
    ASSERT_EQ(c.size(), 56u) << row.value;
    double ticks = static_cast<double>(c[28].tick - c[0].tick);
    double keyed = 60.0 * kTicksPerSecond / ticks;
    EXPECT_NEAR(keyed, row.wpm, row.wpm * 0.06) << row.value;
    EXPECT_EQ(std::stoi(b.TxField()), b.s.TxSpeed) << row.value;
  }
}

// 4 WPM is below the slowest speed number (8.6 WPM); 60 lies between 132
// (58.3 WPM) and 140 (62.5 WPM).
TEST(NetKeyerTest, TheEndsOfTheWpmRangeTakeTheNearestSpeedNumbers) {
  struct Row { const char* wpm; std::int16_t speed; } rows[] = {{"4", 20}, {"60", 132}};
  for (const Row& row : rows) {
    NetBench b;
    b.sim.NetDatagram(kE + "2" + row.wpm, 5);
    b.Run();
    EXPECT_EQ(b.s.TxSpeed, row.speed) << row.wpm;
  }
}

TEST(NetKeyerTest, Escape3SetsThePitchAndZeroSilences) {
  struct Row { std::string value; std::uint32_t hz; bool sounds; } rows[] = {
      {"800", 800, true}, {"0", 0, false}, {"19", 500, true}, {"4001", 500, true}, {"hi", 500, true},
  };
  for (const Row& row : rows) {
    NetBench b;
    b.sim.NetDatagram(kE + "3" + row.value, 5);
    b.sim.NetDatagram("e", 10);
    b.Run();
    std::vector<SpeakerChange> on;
    for (const SpeakerChange& c : b.sim.SpeakerLog())
      if (c.on) on.push_back(c);
    EXPECT_EQ(!on.empty(), row.sounds) << row.value;
    if (row.sounds && !on.empty()) {
      EXPECT_EQ(on[0].hz, row.hz) << row.value;
    }
    EXPECT_FALSE(Changes(b.Line()).empty()) << row.value;  // the key works silent too
  }
}

// The abort lands between two ticks like a typed Esc: the key-up is written
// at the tick the datagram arrived, the queue is empty, and the station is
// back in receive mode; a text that asked for its echo hears "break".
TEST(NetKeyerTest, Escape4StopsTheKeyWithinTheTickAndEmptiesTheQueue) {
  constexpr std::uint64_t kAbortAt = 200;
  NetBench b;
  b.sim.NetDatagram("paris paris paris^", 10);
  b.sim.NetDatagram(kE + "4", kAbortAt);
  b.Run();
  std::vector<LineChange> c = Changes(b.Line());
  ASSERT_FALSE(c.empty());
  EXPECT_FALSE(c.back().down);
  EXPECT_LE(c.back().tick, b.LogTick(kAbortAt));
  EXPECT_TRUE(b.s.TxQueue.empty());
  EXPECT_EQ(b.s.Mode, ModeReceive);
  ASSERT_EQ(b.sim.Replies().size(), 1u);
  EXPECT_EQ(b.sim.Replies()[0].bytes, "break\r\n");
  EXPECT_EQ(b.sim.Replies()[0].tick, kAbortAt);

  // The same moment with a typed Esc: the same last key-up.
  NetBench typed;
  typed.sim.Extended(kKeyF10, 10);
  typed.sim.Keys("PARIS PARIS PARIS", 10);
  typed.sim.Key(kEsc, kAbortAt);
  typed.Run();
  typed.sim.Tick(100);
  EXPECT_EQ(Changes(typed.Line()), c);
}

// A text cut off otherwise than by the logger's abort owes "break" too.
TEST(NetKeyerTest, ATextCutByTheOperatorsEscAnswersBreak) {
  NetBench b;
  b.sim.NetDatagram("paris paris^", 10);
  b.sim.Key(kEsc, 200);
  b.Run();
  ASSERT_EQ(b.sim.Replies().size(), 1u);
  EXPECT_EQ(b.sim.Replies()[0].bytes, "break\r\n");
  EXPECT_EQ(b.sim.Replies()[0].tick, 200u);
}

// A stall that the host's watchdog cut off in a mark stops sending; a logger
// waiting for the echo hears that the text was broken off.
TEST(NetKeyerTest, ATextStoppedByTheWatchdogAnswersBreak) {
  NetBench b;
  b.sim.NetDatagram("eeeee^", 10);
  harness::AtTick release(80, [&] { b.sim.ReleaseKeyLine(2); });  // in the second E's mark
  b.Run();
  ASSERT_EQ(b.sim.Replies().size(), 1u);
  EXPECT_EQ(b.sim.Replies()[0].bytes, "break\r\n");
  EXPECT_EQ(Marks(b.Line(), b.s), ". [10]");  // the first E, and the second cut off
}

// A suspend while a PTT tail still counts in receive mode stops nothing sent
// after the station is back.
TEST(NetKeyerTest, ASuspendInReceiveModeStopsNoTextSentAfterIt) {
  NetBench b;
  b.sim.NetDatagram("e", 10);
  harness::AtTick suspend(150, [] { StopSendingFromHost(); });  // back at the main screen by then
  b.sim.NetDatagram("test^", 300);
  b.Run();
  ASSERT_EQ(b.sim.Replies().size(), 1u);
  EXPECT_EQ(b.sim.Replies()[0].bytes, "test\r\n");
  EXPECT_EQ(Changes(b.Line()).size(), 2u * 7);  // E, then the seven marks of TEST
}

// Behind the host's too-small notice a logger's text neither opens transmit
// mode nor keys; it waits until the screen shows again, as behind a popup.
TEST(NetKeyerTest, WhileTheScreenIsHiddenTextWaitsUntilItShowsAgain) {
  struct Row { bool transmit_mode; } rows[] = {{false}, {true}};
  for (const Row& row : rows) {
    NetBench b;
    if (row.transmit_mode) b.sim.Extended(kKeyF10, 5);
    harness::AtTick hide(8, [] { SetScreenShown(false); });
    b.sim.NetDatagram("test", 10);
    harness::AtTick show(300, [] { SetScreenShown(true); });
    harness::WaitSnapshot hidden(b.s, 290);
    b.sim.Key(0, 2000);  // keeps the script going; a NUL does nothing
    b.Run();
    SetScreenShown(true);
    while (!b.s.TxQueue.empty()) b.sim.Tick();
    ASSERT_TRUE(hidden.taken) << row.transmit_mode;
    EXPECT_EQ(hidden.mode, row.transmit_mode ? ModeTransmit : ModeReceive) << row.transmit_mode;
    std::vector<LineChange> c = Changes(b.Line());
    ASSERT_EQ(c.size(), 2u * 6) << row.transmit_mode;  // the six marks of TEST, once shown
    EXPECT_GT(c.front().tick, b.LogTick(300)) << row.transmit_mode;
  }
}

TEST(NetKeyerTest, InWordModeAnAbortIsIgnoredUntilReset) {
  NetBench b;
  b.sim.NetDatagram(kE + "6", 5);
  b.sim.NetDatagram("paris", 10);
  b.sim.NetDatagram(kE + "4", 100);
  b.Run();
  EXPECT_EQ(Marks(b.Line(), b.s), ".--. .- .-. .. ...");

  NetBench reset;
  reset.sim.NetDatagram(kE + "6", 5);
  reset.sim.NetDatagram(kE + "0", 6);
  reset.sim.NetDatagram("paris", 10);
  reset.sim.NetDatagram(kE + "4", 100);
  reset.Run();
  EXPECT_LT(Changes(reset.Line()).back().tick, reset.LogTick(101));
}

TEST(NetKeyerTest, Escape0ResetsSpeedPitchAndPttAndEmptiesTheQueue) {
  NetBench b;
  b.sim.NetDatagram(kE + "230", 5);
  b.sim.NetDatagram(kE + "3900", 6);
  b.sim.NetDatagram(kE + "a1", 7);
  b.sim.NetDatagram("paris paris", 10);
  b.sim.NetDatagram(kE + "0", 150);
  b.sim.NetDatagram("e", 300);
  b.Run();
  EXPECT_EQ(b.s.TxSpeed, 70);
  EXPECT_EQ(b.s.DitTicks, 14);  // the start counts, not those the speed keys give 70
  EXPECT_EQ(b.s.DahTicks, 42);
  EXPECT_EQ(b.s.SidetoneHz, 500);
  EXPECT_FALSE(b.sim.PttHeld(2));
  EXPECT_EQ(b.TxField(), " 70");
  std::vector<LineChange> c = Changes(b.Line());
  // Paris cut at the reset, then the lone E at the start speed.
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[c.size() - 1].tick - c[c.size() - 2].tick, 14u);
  EXPECT_GE(c[c.size() - 2].tick, b.LogTick(300));
}

// The echo of a text ended by '^', and the reply an ESC h asked for the next
// text, go out after its last key-up; ESC h holds for one text only (see the
// test after this one).
TEST(NetKeyerTest, RepliesGoBackAfterTheLastKeyUp) {
  struct Row { std::vector<std::string> datagrams; std::vector<std::string> replies; } rows[] = {
      {{"tu 5nn^"}, {"tu 5nn\r\n"}},
      {{"tu^ and not this"}, {"tu\r\n"}},
      {{kE + "hcat", "e"}, {"hcat\r\n"}},
      {{kE + "h", "e"}, {"h\r\n"}},
      {{"e"}, {}},
  };
  for (const Row& row : rows) {
    NetBench b;
    std::uint64_t at = 10;
    for (const std::string& d : row.datagrams) b.sim.NetDatagram(d, at++);
    b.Run();
    std::vector<std::string> replies;
    for (const auto& r : b.sim.Replies()) {
      replies.push_back(r.bytes);
      EXPECT_EQ(r.to.port, 40000);
    }
    EXPECT_EQ(replies, row.replies) << row.datagrams[0];
    if (!b.sim.Replies().empty()) {
      std::vector<LineChange> c = Changes(b.Line());
      ASSERT_FALSE(c.empty());
      // At the last key-up, as the daemon answers: within a tick of it.
      EXPECT_GE(b.LogTick(b.sim.Replies()[0].tick), c.back().tick) << row.datagrams[0];
      EXPECT_LE(b.LogTick(b.sim.Replies()[0].tick), c.back().tick + 1) << row.datagrams[0];
    }
  }
}

// Text queued behind it does not hold a reply up: it goes out within a tick
// of its own text's letter gap, before the next text's first mark.
TEST(NetKeyerTest, AReplyGoesOutAfterItsTextNotAfterTheTextBehindIt) {
  struct Row { std::vector<std::string> datagrams; const char* reply; } rows[] = {
      {{"e^", "tttt"}, "e\r\n"},
      {{kE + "hcat", "e", "tttt"}, "hcat\r\n"},
  };
  for (const Row& row : rows) {
    NetBench b;
    std::uint64_t at = 10;
    for (const std::string& d : row.datagrams) b.sim.NetDatagram(d, at++);
    b.Run();
    ASSERT_EQ(b.sim.Replies().size(), 1u) << row.reply;
    EXPECT_EQ(b.sim.Replies()[0].bytes, row.reply);
    std::vector<LineChange> c = Changes(b.Line());
    ASSERT_EQ(c.size(), 10u) << row.reply;  // E, then four Ts
    std::uint64_t reply = b.LogTick(b.sim.Replies()[0].tick);
    EXPECT_GE(reply, c[1].tick) << row.reply;
    EXPECT_LE(reply, c[1].tick + 1) << row.reply;
  }
}

// Where the text ends in blanks, the reply waits for their silence, as the
// daemon's does; the last character's own letter gap is not waited for.
TEST(NetKeyerTest, AnEchoBehindBlanksGoesOutAtTheEndOfTheirSilence) {
  struct Row { const char* datagram; int blanks; } rows[] = {{"e^", 0}, {"e ^", 1}, {"e  ^", 2}, {"e +^", 1}};
  for (const Row& row : rows) {
    NetBench b;
    const std::uint64_t letter_gap = b.s.LetterGapTicks;  // '+' steps the speed after the blank
    b.sim.NetDatagram(row.datagram, 10);
    b.Run();
    ASSERT_EQ(b.sim.Replies().size(), 1u) << row.datagram;
    std::vector<LineChange> c = Changes(b.Line());
    ASSERT_EQ(c.size(), 2u) << row.datagram;
    // E's letter gap and its done tick, then a blank's: its gap and done tick.
    std::uint64_t silence = row.blanks == 0 ? 0 : (letter_gap + 2u) * (row.blanks + 1u);
    std::uint64_t reply = b.LogTick(b.sim.Replies()[0].tick);
    EXPECT_GE(reply, c[1].tick + silence) << row.datagram;
    EXPECT_LE(reply, c[1].tick + silence + 1) << row.datagram;
  }
}

// ESC h while a text is keyed and nothing follows it answers once that text
// is keyed; a text sent after it takes the reply behind itself, as the
// keying then drains only after it.
TEST(NetKeyerTest, EscapeHWhileATextIsKeyedAnswersWhenTheKeyingDrains) {
  struct Row { std::vector<std::string> datagrams; std::size_t marks; } rows[] = {
      {{"eeeee", kE + "hbar"}, 5},
      {{"eeeee", kE + "hbar", "tt"}, 7},
  };
  for (const Row& row : rows) {
    NetBench b;
    std::uint64_t at = 10;
    for (const std::string& d : row.datagrams) b.sim.NetDatagram(d, at), at += 30;
    b.Run();
    ASSERT_EQ(b.sim.Replies().size(), 1u) << row.datagrams.size();
    EXPECT_EQ(b.sim.Replies()[0].bytes, "hbar\r\n");
    std::vector<LineChange> c = Changes(b.Line());
    ASSERT_EQ(c.size(), 2 * row.marks) << row.datagrams.size();
    std::uint64_t reply = b.LogTick(b.sim.Replies()[0].tick);
    EXPECT_GE(reply, c.back().tick) << row.datagrams.size();
    EXPECT_LE(reply, c.back().tick + 1) << row.datagrams.size();
  }
}

TEST(NetKeyerTest, TextTypedByTheOperatorKeepsTransmitModeOpenAndNetworkTextQueuesBehindIt) {
  NetBench b;
  b.sim.Extended(kKeyF10, 10);
  b.sim.Keys("E", 10);
  b.sim.NetDatagram("t", 11);
  b.Run();
  EXPECT_EQ(b.s.Mode, ModeTransmit);  // the operator opened it: it stays
  EXPECT_EQ(b.Popup().substr(0, 2), "ET");
  EXPECT_EQ(Marks(b.Line(), b.s), ". -");
}

TEST(NetKeyerTest, AtTheMainScreenTextOpensTransmitModeWithItsEchoAndLeavesItOnceSent) {
  NetBench b;
  b.sim.NetDatagram("cq *", 10);
  harness::WaitSnapshot during(b.s, 100);
  b.Run();
  ASSERT_TRUE(during.taken);
  EXPECT_EQ(during.mode, ModeTransmit);
  EXPECT_NE(during.Text(3, 15, 65).find(" *** TRANSMIT *** "), std::string::npos);
  EXPECT_EQ(during.Text(4, 16, 19), "CQ *");
  EXPECT_EQ(b.s.Mode, ModeReceive);
  EXPECT_EQ(b.sim.Text(3, 15, 65).find("TRANSMIT"), std::string::npos);
  EXPECT_EQ(PopupDepth(), 0);
}

TEST(NetKeyerTest, WhileADialogIsOpenTheTextWaitsUntilTheMainScreen) {
  constexpr std::uint64_t kClose = 500;
  NetBench b;
  b.sim.Key(kEnter, 10);                 // the correspondent dialog
  b.sim.NetDatagram("e", 20);
  b.sim.Key(kEsc, kClose);               // leaves it
  b.Run();
  std::vector<LineChange> c = Changes(b.Line());
  ASSERT_EQ(c.size(), 2u);
  EXPECT_GT(c[0].tick, b.LogTick(kClose));
  EXPECT_EQ(b.s.Mode, ModeReceive);
}

// A tune keys the line down for its seconds at the tick rate, from the tick
// after its arrival; an abort ends it at the tick it arrives.
TEST(NetKeyerTest, EscapeCTunesForItsSecondsAndAnAbortEndsIt) {
  constexpr std::uint64_t kAt = 10;
  auto ticks = [](double seconds) { return static_cast<std::uint64_t>(std::lround(seconds * kTicksPerSecond)); };
  struct Row { std::string request; std::uint64_t abort_at; std::uint64_t down_ticks; } rows[] = {
      {"c1", 0, ticks(1)}, {"c2", 0, ticks(2)}, {"c10", 0, ticks(10)}, {"c0", 0, 0}, {"c11", 0, 0}, {"cx", 0, 0},
      {"c5", 110, 110 - (kAt + 1)},
  };
  for (const Row& row : rows) {
    NetBench b;
    b.sim.NetDatagram(kE + row.request, kAt);
    if (row.abort_at) b.sim.NetDatagram(kE + "4", row.abort_at);
    b.Run();
    std::vector<LineChange> c = Changes(b.Line());
    if (row.down_ticks == 0) {
      EXPECT_TRUE(c.empty()) << row.request;
    } else {
      ASSERT_EQ(c.size(), 2u) << row.request;
      EXPECT_EQ(c[0].tick, b.LogTick(kAt + 1)) << row.request;
      EXPECT_EQ(c[1].tick - c[0].tick, row.down_ticks) << row.request;
    }
    EXPECT_EQ(b.s.Mode, ModeReceive) << row.request;
  }
}

TEST(NetKeyerTest, PttByHandAndItsLeadReachTheTxPortsLine) {
  struct Row { std::vector<std::string> requests; bool held; int lead; } rows[] = {
      {{"a1"}, true, -1},
      {{"a1", "a0"}, false, -1},
      {{"a2"}, false, -1},
      {{"d30"}, false, 30},
      {{"d80"}, false, 50},   // cut to the longest, as the daemon does
      {{"d-1"}, false, -1},
      {{"dx"}, false, -1},
  };
  for (const Row& row : rows) {
    NetBench b;
    std::uint64_t at = 10;
    for (const std::string& r : row.requests) b.sim.NetDatagram(kE + r, at++);
    b.Run();
    EXPECT_EQ(b.sim.PttHeld(2), row.held) << row.requests[0];
    EXPECT_EQ(b.sim.PttLeadMs(2), row.lead) << row.requests[0];
  }
}

// Requests the station has no use for change nothing; exit never ends it.
TEST(NetKeyerTest, ExitAndTheRequestsWithoutUseChangeNothing) {
  for (std::string r : {"5", "710", "8/dev/ttyS0", "96789", "b1", "e1001", "fa", "g50", "z", ""}) {
    NetBench b;
    b.sim.NetDatagram(kE + r, 10);
    b.sim.NetDatagram("e", 20);
    b.Run();
    EXPECT_FALSE(b.s.QuitRequested) << r;
    EXPECT_EQ(b.s.TxSpeed, 70) << r;
    EXPECT_EQ(Marks(b.Line(), b.s), ".") << r;
  }
}

TEST(NetKeyerTest, MalformedAndOversizedDatagrams) {
  NetBench b;
  EXPECT_FALSE(PostDatagram(NetPeer{}, std::string(kDatagramBytes + 1, 'E').data(), kDatagramBytes + 1));
  EXPECT_TRUE(PostDatagram(NetPeer{}, "", 0));
  std::string binary("\x00\xff\x80\x1a\x01\x10", 6);
  EXPECT_TRUE(PostDatagram(NetPeer{}, binary.data(), binary.size()));
  b.sim.NetDatagram(std::string(kDatagramBytes, 'e'), 10);
  b.Run();
  // A control byte from the net never reaches the tick as one of its own marks.
  EXPECT_EQ(Runs(b.Line()).size(), 2u * 255 - 1);  // 255 dots: the queue's room, the rest dropped
}

}  // namespace
