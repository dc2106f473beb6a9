// The transmit queue: macro codes expanded at the head, the greeting by the
// time of day, the cut at 255, a % still waiting for its code, and the right
// mouse button stopping the keyer.
#include <gtest/gtest.h>

#include <string>

#include "tx/keyer.h"
#include "tx/queue.h"
#include "tx_bench.h"

using namespace platform;

namespace {

// Slot k holds a text of its own, so a code that picks the wrong slot shows.
void FillSlots(Station& s) {
  for (int k = 1; k <= 15; ++k) s.MacroSlots[k] = "S" + std::to_string(k);
}

TEST(MacroCodeTest, EachCodeInsertsItsSlotInOneTickWithoutKeying) {
  struct Row {
    char code;
    std::string inserted;
  } rows[] = {
      {'0', "S1"},  {'1', "S2"},  {'2', "S3"},  {'3', "S4"},  {'4', "S5"},  {'5', "S6"},
      {'6', "S7"},  {'7', "S8"},  {'8', "S9"},  {'9', "S10"}, {'A', "S11"}, {'B', "S12"},
      {'C', "S13"}, {'D', "S14"}, {'E', "S15"}, {'F', "GA"},  {'a', ""},    {'f', ""},
      {'G', ""},    {'%', ""},    {' ', ""},    {'.', ""},
  };
  for (const Row& r : rows) {
    TxBench b;
    FillSlots(b.s);
    b.sim.SetTime(12, 0);
    b.s.TxQueue = std::string("%") + r.code + "REST";
    b.sim.Tick();
    EXPECT_EQ(b.s.TxQueue.str(), r.inserted + "REST") << "code '" << r.code << "'";
    EXPECT_EQ(b.s.ElementIndex, 0) << "code '" << r.code << "'";
    EXPECT_TRUE(b.Line().empty()) << "code '" << r.code << "'";
  }
}

TEST(MacroCodeTest, HisCallBeforeItIsEnteredVanishesInOneTick) {
  TxBench b;
  b.s.TxQueue = "%0";
  EXPECT_EQ(b.Drain(), 1u);
  EXPECT_TRUE(b.Line().empty());
}

TEST(MacroCodeTest, TheReportCodeSends599AfterOneSilentTick) {
  TxBench b;
  b.s.TxQueue = "%1";
  b.Drain();
  EXPECT_EQ(Marks(b.Line(), b.s), "..... ----. ----.");
  EXPECT_EQ(b.Line().front().tick, 2u);
}

TEST(GreetingTest, ByTheTimeOfDayAndKeyed) {
  struct Row {
    int hours, minutes;
    const char* greeting;
    const char* marks;
  } rows[] = {
      {11, 59, "GM", "--. --"}, {12, 0, "GA", "--. .-"},  {18, 59, "GA", "--. .-"},
      {19, 0, "GE", "--. ."},   {23, 59, "GE", "--. ."},  {0, 0, "GE", "--. ."},
      {0, 1, "GM", "--. --"},
  };
  for (const Row& r : rows) {
    TxBench b;
    b.sim.SetTime(r.hours, r.minutes);
    EXPECT_EQ(Greeting().str(), r.greeting) << r.hours << ":" << r.minutes;
    b.s.TxQueue = "%F";
    b.Drain();
    EXPECT_EQ(Marks(b.Line(), b.s), r.marks) << r.hours << ":" << r.minutes;
  }
}

TEST(MacroCodeTest, SlotsAreExpandedInTurn) {
  TxBench b;
  b.s.MacroSlots[4] = "%2 %1";
  b.s.MacroSlots[3] = "OM";
  b.s.TxQueue = "%3";
  b.Drain();
  // The second code's own tick lengthens the word gap by one.
  EXPECT_EQ(Marks(b.Line(), b.s), "--- --(90)..... ----. ----.");
}

TEST(MacroCodeTest, AnExpansionPastTheCapacityLosesTheEndOfTheOldQueue) {
  TxBench b;
  std::string slot(45, 'S');
  b.s.MacroSlots[4] = slot;
  std::string rest;
  for (int i = 0; i < 248; ++i) rest += static_cast<char>('A' + i % 26);
  b.s.TxQueue = "%3" + rest;
  ASSERT_EQ(b.s.TxQueue.size(), 250u);
  KeyerStep(b.s);
  EXPECT_EQ(b.s.TxQueue.size(), 255u);
  EXPECT_EQ(b.s.TxQueue.str(), slot + rest.substr(0, 210));  // the last 38 are lost
}

TEST(MacroCodeTest, ASlotThatNamesItselfExpandsForeverWithoutKeying) {
  TxBench b;
  b.s.MacroSlots[4] = "%3";
  b.s.TxQueue = "%3";
  b.sim.Tick(5000);
  EXPECT_EQ(b.s.TxQueue.str(), "%3");
  EXPECT_TRUE(b.Line().empty());
  KeyerOff(b.s);
  b.sim.Tick(10);
  EXPECT_TRUE(b.s.TxQueue.empty());
}

// Inserted text is examined afresh, so a slot's last % takes what follows the
// code as its own code; at the very end of the queue nothing follows, and it goes.
TEST(MacroCodeTest, ASlotEndingInAPercentTakesTheNextCharacterAsItsCode) {
  struct Row {
    std::string queue;
    std::string marks;
    std::string left;  // the queue just after the expansion
  } rows[] = {
      {"%3E", "-.-(46)-", "K%E"},  // %E: slot 15
      {"%3 E", "-.-(46).", "K% E"},  // "% " is no code: both go, E follows
      {"%3", "-.-", "K"},
  };
  for (const Row& r : rows) {
    TxBench b;
    b.s.MacroSlots[4] = "K%";
    b.s.MacroSlots[15] = "T";
    b.s.TxQueue = r.queue;
    KeyerStep(b.s);
    EXPECT_EQ(b.s.TxQueue.str(), r.left) << r.queue;
    b.Drain();
    EXPECT_EQ(Marks(b.Line(), b.s), r.marks) << r.queue;
  }
}

TEST(MacroCodeTest, APercentAtTheEndWaitsUnkeyedForItsCode) {
  TxBench b;
  b.s.MacroSlots[4] = "T";
  b.s.TxQueue = "E%3";
  b.s.TxQueue.Delete(3, 1);  // the old code is still stored past the end
  b.sim.Tick(200);
  EXPECT_EQ(b.s.TxQueue.str(), "%");
  EXPECT_EQ(Marks(b.Line(), b.s), ".");
  b.sim.ClearLogs();
  b.s.TxQueue.Append('1');
  b.Drain();
  EXPECT_EQ(Marks(b.Line(), b.s), "..... ----. ----.");
  EXPECT_EQ(b.Line().front().tick, 202u);  // after the one tick of the expansion
}

TEST(KeyerStepTest, LowerCaseIsKeyedAsUpperCaseAndAFullStopIsDropped) {
  TxBench b;
  b.s.TxQueue = "c.q";
  EXPECT_EQ(b.Drain(), (2 * 43 + 2 * 15 + 3 * 11 + 43 + 1) + 1u + (3 * 43 + 15 + 3 * 11 + 43 + 1));
  // The full stop's tick lies between the letter gap of C and Q's first mark.
  EXPECT_EQ(Marks(b.Line(), b.s), "-.-.(46)--.-");
}

TEST(TransmitTickTest, AHeldRightButtonStopsSending) {
  TxBench b;
  b.sim.SetMousePresent(true);
  b.s.MousePresent = true;
  b.s.TxQueue = "TTT";
  b.sim.Mouse(0, 0, 2, 30);
  b.sim.Tick(40);
  EXPECT_TRUE(b.s.TxQueue.empty());
  EXPECT_EQ(Changes(b.Line()), (std::vector<LineChange>{{1, true}, {30, false}}));
  EXPECT_EQ(b.Line().back().tick, 30u);
}

// Esc behind the host's too-small notice reaches the tick as a request: in
// transmit mode it stops sending at once and the mode stays; in any other mode
// it is dropped, and nothing sent later is cut by it.
TEST(TransmitTickTest, AStopAskedWhileTheScreenIsHiddenStopsOnlySending) {
  struct Row {
    std::uint8_t mode;
    std::vector<LineChange> changes;
  } rows[] = {
      {ModeTransmit, {{1, true}, {11, false}, {12, true}, {54, false}}},
      {ModeReceive, {{12, true}, {54, false}}},
      {ModeIdle, {{12, true}, {54, false}}},
  };
  for (const Row& r : rows) {
    TxBench b;
    b.s.Mode = r.mode;
    b.s.TxQueue = "TTT";
    b.sim.Tick(10);
    RequestStopSending();
    b.sim.Tick(1);
    EXPECT_EQ(b.s.Mode, r.mode) << "mode " << int(r.mode);
    b.s.Mode = ModeTransmit;
    b.s.TxQueue = "T";
    b.Drain();
    EXPECT_EQ(Changes(b.Line()), r.changes) << "mode " << int(r.mode);
  }
}

TEST(TransmitTickTest, TheButtonIsIgnoredWithoutAMouseAndInIdleMode) {
  struct Row {
    bool present;
    std::uint8_t mode;
    bool keyed;
  } rows[] = {{false, ModeTransmit, true}, {true, ModeIdle, false}};
  for (const Row& r : rows) {
    TxBench b;
    b.sim.SetMousePresent(true);
    b.s.MousePresent = r.present;
    b.s.Mode = r.mode;
    b.s.TxQueue = "E";
    b.sim.Mouse(0, 0, 2, 5);
    b.sim.Tick(100);
    EXPECT_EQ(b.s.TxQueue.empty(), r.keyed) << r.present << " mode " << int(r.mode);
    EXPECT_EQ(Marks(b.Line(), b.s), r.keyed ? "." : "") << r.present << " mode " << int(r.mode);
  }
}

}  // namespace
