// Transmit mode: entering and leaving, typed text echoed and keyed, Esc,
// Backspace, the buffer keys, speed and port keys, Del and the redraw, a
// trailing %, the full queue and the limits of the echo.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/mouse_driver.h"
#include "platform/video.h"
#include "tx/keyer.h"
#include "tx_bench.h"

using namespace platform;

namespace {

constexpr char kEsc = 27, kBackspace = 8, kEnter = 13;  // Enter: a key transmit mode ignores
constexpr int kInsideX1 = 16, kInsideX2 = 64, kInsideY1 = 4;

std::string Inside(const TxBench& b, int row = 1) {
  return b.sim.Text(kInsideY1 + row - 1, kInsideX1, kInsideX2);
}
std::string Padded(const std::string& text) { return text + std::string(49 - text.size(), ' '); }

TEST(TransmitModeTest, EntersWithAnEmptyPopupAndTheKeyUp) {
  TxBench b;
  b.sim.SetMousePresent(true);
  b.s.MousePresent = true;
  b.s.Mode = ModeReceive;
  b.s.TxQueue = "EEE";
  b.s.TxEchoCount = 40;
  SetWindow(1, 1, 80, 25);
  WriteText(std::string(80 * 25 - 1, 'x'));
  b.sim.Key(kEnter);
  EXPECT_FALSE(RunTransmitMode(b.s));
  EXPECT_EQ(b.s.Mode, ModeTransmit);
  EXPECT_EQ(b.s.TxEchoCount, 0);
  EXPECT_TRUE(b.s.TxQueue.empty());
  ASSERT_EQ(b.Line().size(), 1u);
  EXPECT_EQ(b.Line()[0].value, 0);
  EXPECT_EQ(PopupDepth(), 1);
  EXPECT_NE(b.sim.Text(3, 15, 65).find(" *** TRANSMIT *** "), std::string::npos);
  for (int row = 1; row <= 3; ++row) EXPECT_EQ(Inside(b, row), Padded("")) << "row " << row;
  EXPECT_EQ(TextAttr() & 0x0F, 15);
  EXPECT_TRUE(CursorVisible());
  int column, row;
  EXPECT_TRUE(MousePointerShown(column, row));
}

TEST(TransmitModeTest, WithNothingPendingOneEscLeavesAndGivesTheScreenBack) {
  TxBench b;
  b.sim.SetMousePresent(true);
  b.s.MousePresent = true;
  SetWindow(1, 1, 80, 25);
  WriteText(std::string(80 * 25 - 1, 'x'));
  b.sim.Key(kEsc);
  EXPECT_TRUE(RunTransmitMode(b.s));
  EXPECT_EQ(b.s.Mode, ModeReceive);
  EXPECT_EQ(PopupDepth(), 0);
  EXPECT_EQ(b.sim.Text(4, 15, 65), std::string(51, 'x'));
  EXPECT_FALSE(CursorVisible());
  int column, row;
  EXPECT_FALSE(MousePointerShown(column, row));
  EXPECT_EQ(b.Line().back().value, 0);
}

// A speed key while a held right button shows a view: the view is closed
// first, so the TRANSMIT popup is the one that closes and reopens.
TEST(TransmitModeTest, AKeyThatRedrawsWhileAViewIsOpenClosesTheViewFirst) {
  TxBench b;
  b.sim.SetMousePresent(true);
  b.s.MousePresent = true;
  b.s.Buffers[2] = "CQ CQ";
  SetWindow(1, 1, 80, 25);
  WriteText(std::string(80 * 25 - 1, 'x'));
  b.sim.Mouse(60, 152, 2, 5);  // right button on buffer cell 2
  b.sim.Extended(kKeyUp, 20);
  b.sim.Mouse(60, 152, 0, 40);
  b.sim.Key(kEsc, 60);
  EXPECT_TRUE(RunTransmitMode(b.s));
  EXPECT_FALSE(b.s.ViewOpen);
  EXPECT_EQ(PopupDepth(), 0);
  for (int row = 3; row <= 18; ++row) EXPECT_EQ(b.sim.Text(row, 1, 79), std::string(79, 'x')) << "row " << row;
  EXPECT_EQ(b.sim.Text(24, 67, 69), " 72");
}

// The view a held right button opens only shows: keys typed meanwhile are
// echoed in the TRANSMIT popup, Del clears that popup and not the view, and
// once the button is let go the echo goes on where it was.
TEST(TransmitModeTest, TypingWhileAViewIsHeldGoesToTheTransmitPopup) {
  struct Row {
    std::vector<std::uint8_t> extended;  // after "abc"
    std::string inside;
    int x;
  } rows[] = {{{}, "ABC", 4}, {{kKeyDel}, "", 1}};
  for (const Row& r : rows) {
    TxBench b;
    b.sim.SetMousePresent(true);
    b.s.MousePresent = true;
    b.s.Buffers[2] = "CQ CQ";
    b.sim.Mouse(60, 152, 2, 5);  // right button held on buffer cell 2
    b.sim.Keys("abc", 10);
    for (std::uint8_t k : r.extended) b.sim.Extended(k, 10);
    b.sim.Key(kEnter, 20);
    const std::string under_view = b.sim.Text(10, 2, 47);
    EXPECT_FALSE(RunTransmitMode(b.s));
    const std::string row = std::to_string(r.extended.size()) + " extended keys";
    ASSERT_TRUE(b.s.ViewOpen) << row;
    EXPECT_EQ(Inside(b), Padded(r.inside)) << row;
    EXPECT_EQ(b.sim.Text(10, 2, 47), "CQ CQ" + std::string(41, ' ')) << row;
    EXPECT_EQ(std::string(b.s.TxEcho + 1, 3), "ABC") << row;
    b.sim.Mouse(60, 152, 0, b.sim.Ticks() + 1);
    b.sim.Tick(1);
    EXPECT_FALSE(b.s.ViewOpen) << row;
    EXPECT_EQ(PopupDepth(), 1) << row;
    EXPECT_EQ(b.sim.Text(10, 2, 47), under_view) << row;
    EXPECT_EQ(Inside(b), Padded(r.inside)) << row;
    int x1, y1, x2, y2;
    GetWindow(x1, y1, x2, y2);
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2, WhereX(), WhereY()}), (std::vector<int>{16, 4, 64, 6, r.x, 1}))
        << row << ": the echo goes on where it was";
  }
}

// A tick raised at the first screen change of a speed or port key's handling,
// while a held right button shows a view: the view is closed, the status field
// written and the TRANSMIT popup reopened in one step, so the tick comes after
// it and its new view lies on top, where letting the button go closes it.
TEST(TransmitModeTest, ATickInsideAStatusFieldWriteOpensNoViewUnderThePopup) {
  struct Row {
    std::uint8_t key;
    int column;
    std::string shown;
  } rows[] = {{kKeyAlt3, 74, "3"}, {kKeyUp, 67, " 72"}};
  for (const Row& r : rows) {
    TxBench b;
    b.sim.SetMousePresent(true);
    b.s.MousePresent = true;
    b.s.Buffers[2] = "CQ CQ";
    // No two cells of a row alike, so a rectangle given back in the wrong place shows.
    std::string pattern;
    for (int i = 0; i < 80 * 23 - 1; ++i) pattern.push_back(static_cast<char>('!' + i % 83));
    SetWindow(1, 1, 80, 23);
    WriteText(pattern);
    const std::string before = b.sim.Region(1, 1, 80, 23);
    struct Raiser {
      TxBench* b;
      std::uint8_t key;
      bool raised = false;
      static void OnChange(void* context) {
        auto* self = static_cast<Raiser*>(context);
        if (self->raised || self->b->s.LastScan != self->key) return;
        self->raised = true;
        self->b->sim.RaiseTick();
      }
    } raiser{&b, r.key};
    SetVideoListener(&Raiser::OnChange, &raiser);
    b.sim.Mouse(60, 152, 2, 5);  // right button held on buffer cell 2
    b.sim.Extended(r.key, 20);
    b.sim.Mouse(60, 152, 0, 40);
    b.sim.Key(kEnter, 60);
    EXPECT_FALSE(RunTransmitMode(b.s));
    SetVideoListener(nullptr, nullptr);
    const std::string row = "key " + std::to_string(r.key);
    EXPECT_TRUE(raiser.raised) << row;
    EXPECT_FALSE(b.s.ViewOpen) << row;
    EXPECT_EQ(b.sim.Text(24, r.column, r.column + static_cast<int>(r.shown.size()) - 1), r.shown) << row;
    // What is left open is the TRANSMIT popup alone, and closing it gives the screen back.
    ASSERT_EQ(PopupDepth(), 1) << row;
    ClosePopup();
    EXPECT_EQ(b.sim.Region(1, 1, 80, 23), before) << row;
  }
}

TEST(TransmitModeTest, TypedLowerCaseIsEchoedAndKeyedAsUpperCase) {
  TxBench b;
  b.sim.Keys("cq");
  b.sim.Key(kEnter, 1000);
  EXPECT_FALSE(RunTransmitMode(b.s));
  EXPECT_EQ(Inside(b), Padded("CQ"));
  EXPECT_EQ(std::string(b.s.TxEcho + 1, 2), "CQ");
  EXPECT_EQ(b.s.TxEchoCount, 2);
  EXPECT_EQ(Marks(b.Line(), b.s), "-.-. --.-");
  EXPECT_EQ(b.s.LastKey, kEnter);
}

TEST(TransmitModeTest, OnlySendableKeysAreQueued) {
  TxBench b;
  b.sim.Keys("a.b,/=?% 9-z\r\t");
  b.sim.Key(kEnter);
  EXPECT_FALSE(RunTransmitMode(b.s));
  EXPECT_EQ(Inside(b), Padded("AB/=?% 9Z"));
  EXPECT_EQ(b.s.TxEchoCount, 9);
}

// With text pending the first Esc stops the key at once and stays; a second leaves.
TEST(TransmitModeTest, EscStopsSendingFirstAndLeavesSecond) {
  struct Row {
    bool second_esc;
  } rows[] = {{false}, {true}};
  for (const Row& r : rows) {
    TxBench b;
    b.sim.Keys("TTT");
    b.sim.Key(kEsc, 10);
    b.sim.Key(r.second_esc ? kEsc : kEnter, 20);
    EXPECT_EQ(RunTransmitMode(b.s), r.second_esc);
    EXPECT_EQ(Changes(b.Line()), (std::vector<LineChange>{{1, true}, {10, false}})) << r.second_esc;
    EXPECT_TRUE(b.s.TxQueue.empty()) << r.second_esc;
    EXPECT_EQ(b.s.Mode, r.second_esc ? ModeReceive : ModeTransmit) << r.second_esc;
    EXPECT_EQ(PopupDepth(), r.second_esc ? 0 : 1) << r.second_esc;
  }
}

TEST(TransmitModeTest, BackspaceTakesBackWhatIsNotSent) {
  struct Row {
    std::string typed;
    std::uint64_t at;
    std::string queue;
    int echo;
    std::string row1, row2;
    int x, y;
    bool released;  // the line went up with the Backspace
  } rows[] = {
      {"T", 10, "", 0, "", "", 1, 1, true},            // the character being keyed
      {"TE", 10, "T", 1, "T", "", 2, 1, false},
      {"E", 500, "", 1, "E", "", 2, 1, false},          // already sent: nothing
      {std::string(50, 'E'), 5, std::string(49, 'E'), 49, std::string(49, 'E'), "", 1, 2, false},
      {std::string(49, 'E'), 5, std::string(48, 'E'), 48, std::string(49, 'E'), " ", 2, 2, false},
  };
  for (const Row& r : rows) {
    TxBench b;
    b.sim.Keys(r.typed);
    b.sim.Key(kBackspace, r.at);
    b.sim.Key(kEnter, r.at);
    EXPECT_FALSE(RunTransmitMode(b.s));
    const std::string row = r.typed + " at " + std::to_string(r.at);
    EXPECT_EQ(b.s.TxQueue.str(), r.queue) << row;
    EXPECT_EQ(b.s.TxEchoCount, r.echo) << row;
    EXPECT_EQ(Inside(b, 1), Padded(r.row1)) << row;
    EXPECT_EQ(Inside(b, 2), Padded(r.row2)) << row;
    EXPECT_EQ(WhereX(), r.x) << row;
    EXPECT_EQ(WhereY(), r.y) << row;
    EXPECT_EQ(b.Line().back().value == 0 && b.Line().back().tick == r.at, r.released) << row;
  }
}

// A buffer key replaces what waits, mid-character too. A character cut off
// inside (a mark, or a gap after one) leaves the line released for a whole
// letter gap before the new text's first mark, which is a full dot: the cut
// one's counts neither shorten nor end it on its first tick. A key during the
// leading blank cuts nothing and the blank's count runs on.
TEST(TransmitModeTest, ABufferKeyThatCutsOffACharacterLeavesALetterGapAndNoGlitch) {
  struct Row {
    const char* where;
    std::string first;
    std::uint64_t f2_at;
    std::vector<std::uint64_t> runs;
  } rows[] = {
      // The first buffer's blank is ticks 1..44, its first mark keys at 45.
      {"inside a dot", "E", 50, {5, 45, 14, 45, 14, 45, 14}},
      {"inside a dash", "T", 60, {15, 45, 14, 45, 14, 45, 14}},
      {"in the gap between two dashes", "M", 92, {42, 50, 14, 45, 14, 45, 14}},
      {"in the letter gap", "T", 100, {42, 58, 14, 45, 14, 45, 14}},
      // The dash's 20 ticks outlast a dot: its count used to end the next dot on the tick that keyed it.
      {"20 ticks into the second dash of M", "M", 119, {42, 12, 20, 45, 14, 45, 14, 45, 14}},
      {"in the leading blank", "T", 20, {14, 45, 14, 45, 14}},
  };
  for (const Row& r : rows) {
    TxBench b;
    b.s.Buffers[1] = r.first;
    b.s.Buffers[2] = "EEE";
    b.sim.Extended(kKeyF1);
    b.sim.Extended(kKeyF2, r.f2_at);
    b.sim.Key(kEnter, 1000);
    EXPECT_FALSE(RunTransmitMode(b.s));
    EXPECT_EQ(Changes(b.Line()).front().tick, 45u) << r.where;
    EXPECT_EQ(Runs(b.Line()), r.runs) << r.where;
    EXPECT_EQ(Inside(b), Padded(" " + r.first + " EEE")) << r.where;
    EXPECT_EQ(std::string(b.s.TxEcho + 1, 4), " EEE") << r.where;
    EXPECT_EQ(b.s.TxEchoCount, 4) << r.where;
    EXPECT_EQ(b.s.LastScan, kKeyF2) << r.where;
  }
}

TEST(TransmitModeTest, BufferKeysLoadABlankAndTheBufferCutTo255) {
  struct Row {
    std::uint8_t key;
    std::string buffer;
    std::string queue;
  } rows[] = {
      {kKeyF1, "CQ", " CQ"},
      {kKeyF8, "", " "},
      {kKeyF5, std::string(255, 'E'), " " + std::string(254, 'E')},
  };
  for (const Row& r : rows) {
    TxBench b;
    b.s.Buffers[r.key - kKeyF1 + 1] = r.buffer;
    b.sim.Extended(r.key);
    b.sim.Key(kEnter);
    EXPECT_FALSE(RunTransmitMode(b.s));
    EXPECT_EQ(b.s.TxQueue.str(), r.queue) << "F" << r.key - kKeyF1 + 1;
    EXPECT_EQ(b.s.TxEchoCount, static_cast<int>(r.queue.size())) << "F" << r.key - kKeyF1 + 1;
  }
}

TEST(TransmitModeTest, SpeedKeysShowTheSpeedAndRedrawThePopup) {
  struct Row {
    std::int16_t speed;
    std::uint8_t key;
    std::int16_t after;
    const char* shown;
  } rows[] = {
      {70, kKeyUp, 72, " 72"}, {70, kKeyDown, 68, " 68"}, {140, kKeyUp, 140, "140"}, {20, kKeyDown, 20, " 20"},
  };
  for (const Row& r : rows) {
    TxBench b;
    b.s.TxSpeed = r.speed;
    b.sim.Keys("AB");
    b.sim.Extended(r.key);
    b.sim.Key(kEnter);
    EXPECT_FALSE(RunTransmitMode(b.s));
    EXPECT_EQ(b.s.TxSpeed, r.after) << r.speed << " key " << int(r.key);
    EXPECT_EQ(b.sim.Text(24, 67, 69), r.shown) << r.speed << " key " << int(r.key);
    EXPECT_EQ(b.sim.Attr(69, 24) & 0x0F, 15) << r.speed << " key " << int(r.key);
    EXPECT_EQ(PopupDepth(), 1) << r.speed << " key " << int(r.key);
    EXPECT_EQ(Inside(b), Padded("AB")) << r.speed << " key " << int(r.key);
  }
}

TEST(TransmitModeTest, AltDigitsChooseTheTxPort) {
  for (int n = 1; n <= 4; ++n) {
    TxBench b;
    b.sim.Extended(static_cast<std::uint8_t>(kKeyAlt1 + n - 1));
    b.sim.Key('E');
    b.sim.Key(kEnter, 200);
    EXPECT_FALSE(RunTransmitMode(b.s));
    EXPECT_EQ(b.s.TxPort, b.s.TxPortTable[n]) << "Alt-" << n;
    EXPECT_TRUE(b.s.SettingsChanged) << "Alt-" << n;  // also for COM2, the port already in use
    EXPECT_EQ(b.sim.Char(74, 24), '0' + n) << "Alt-" << n;
    EXPECT_EQ(Marks(b.sim.McrLog(n), b.s), ".") << "Alt-" << n;
    if (n != 2) {
      EXPECT_EQ(b.sim.McrLog(2).size(), 1u) << "Alt-" << n;  // only the key-up on entry
    }
    EXPECT_EQ(Inside(b), Padded("E")) << "Alt-" << n;
  }
}

// A port change in the middle of a mark releases the old port's key line
// before the keyer goes on on the new one; the old port is not written again.
TEST(TransmitModeTest, APortChangeDuringAMarkReleasesTheOldPort) {
  struct Row {
    int com;
    std::uint64_t at;
    std::vector<LineChange> com2, com3;
  } rows[] = {
      {3, 20, {{1, true}, {20, false}}, {{21, true}, {43, false}}},  // inside the dash of T
      {3, 60, {{1, true}, {43, false}}, {}},                          // in its letter gap
      {2, 20, {{1, true}, {43, false}}, {}},                          // the port in use: the dash goes on
  };
  for (const Row& r : rows) {
    TxBench b;
    b.sim.Key('T');
    b.sim.Extended(static_cast<std::uint8_t>(kKeyAlt1 + r.com - 1), r.at);
    b.sim.Key(kEnter, 200);
    EXPECT_FALSE(RunTransmitMode(b.s));
    EXPECT_EQ(Changes(b.sim.McrLog(2)), r.com2) << "Alt-" << r.com << " at " << r.at;
    EXPECT_EQ(Changes(b.sim.McrLog(3)), r.com3) << "Alt-" << r.com << " at " << r.at;
    EXPECT_EQ(b.sim.McrLog(2).back().tick, r.com2.back().tick) << "Alt-" << r.com << " at " << r.at;
  }
}

TEST(TransmitModeTest, DelClearsThePopupAndARedrawBringsTheTextBack) {
  struct Row {
    std::vector<std::uint8_t> keys;
    std::string shown;
  } rows[] = {{{kKeyDel}, ""}, {{kKeyDel, kKeyUp}, "AB"}};
  for (const Row& r : rows) {
    TxBench b;
    b.sim.Keys("AB");
    for (std::uint8_t k : r.keys) b.sim.Extended(k);
    b.sim.Key(kEnter);
    EXPECT_FALSE(RunTransmitMode(b.s));
    EXPECT_EQ(Inside(b), Padded(r.shown)) << r.keys.size() << " keys";
    EXPECT_EQ(b.s.TxEchoCount, 2) << r.keys.size() << " keys";
  }
}

TEST(TransmitModeTest, APercentTypedLastWaitsForItsCode) {
  TxBench b;
  b.sim.Key('%');
  b.sim.Key('1', 100);
  b.sim.Key(kEnter, 1000);
  EXPECT_FALSE(RunTransmitMode(b.s));
  EXPECT_EQ(Marks(b.Line(), b.s), "..... ----. ----.");
  EXPECT_EQ(Changes(b.Line()).front().tick, 102u);
  EXPECT_EQ(Inside(b), Padded("%1"));
}

TEST(TransmitModeTest, EscStopsASlotThatExpandsItself) {
  TxBench b;
  b.s.MacroSlots[4] = "%3";
  b.sim.Keys("%3");
  b.sim.Key(kEsc, 3000);
  b.sim.Key(kEnter, 3000);
  EXPECT_FALSE(RunTransmitMode(b.s));
  EXPECT_TRUE(b.s.TxQueue.empty());
  EXPECT_EQ(b.s.Mode, ModeTransmit);
  EXPECT_TRUE(Changes(b.Line()).empty());
  b.sim.Tick(10);
  EXPECT_TRUE(b.s.TxQueue.empty());
}

TEST(TransmitModeTest, AKeyOnAFullQueueIsDroppedWithEveryWaitingKey) {
  TxBench b;
  b.sim.Keys(std::string(255, 'E') + "TTT");
  b.sim.Key('M', 5);
  b.sim.Key(kEnter, 5);
  EXPECT_FALSE(RunTransmitMode(b.s));
  EXPECT_EQ(b.s.TxQueue.str(), std::string(255, 'E'));
  EXPECT_EQ(b.s.TxEchoCount, 255);
  EXPECT_EQ(b.sim.KeysLeft(), 0u);
}

// Past 3000 characters the oldest echo is dropped, and the redraw ends with the latest.
TEST(TransmitModeTest, TheEchoKeepsTheLatest3000Characters) {
  TxBench b;
  std::string typed;
  for (int i = 0; i < 1510; ++i) typed += std::string("%") + static_cast<char>('G' + i % 20);  // keys nothing
  for (std::size_t i = 0; i < typed.size(); ++i) b.sim.Key(typed[i], i);
  b.sim.Extended(kKeyDel, typed.size());
  b.sim.Extended(kKeyUp, typed.size());
  b.sim.Key(kEnter, typed.size());
  EXPECT_FALSE(RunTransmitMode(b.s));
  EXPECT_EQ(b.s.TxEchoCount, 3000);
  EXPECT_EQ(std::string(b.s.TxEcho + 1, 3000), typed.substr(typed.size() - 3000));
  const std::string end = typed.substr(typed.size() - 3000 % 49);
  EXPECT_EQ(Inside(b, 3), Padded(end));
  EXPECT_EQ(Inside(b, 2), typed.substr(typed.size() - end.size() - 49, 49));
  EXPECT_EQ(b.Line().size(), 1u);  // only the key-up on entry
}

TEST(TransmitModeTest, BackspaceNeverTakesTheEchoBelowZero) {
  TxBench b;
  b.s.MacroSlots[4] = "EEEEE";
  b.sim.Keys("%3");
  for (int i = 0; i < 4; ++i) b.sim.Key(kBackspace, 5);
  b.sim.Key(kEnter, 5);
  EXPECT_FALSE(RunTransmitMode(b.s));
  EXPECT_EQ(b.s.TxEchoCount, 0);
  EXPECT_EQ(b.s.TxQueue.str(), "E");
}

// The characters of a keying, whatever the gaps between them.
std::vector<std::string> Letters(const std::string& marks) {
  std::vector<std::string> out(1);
  for (char c : marks) {
    if (c == '.' || c == '-') {
      out.back() += c;
    } else if (!out.back().empty()) {
      out.emplace_back();
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

// A stored text that ends in a % has no next key to give it a code: the %
// is dropped when the text is queued, and the key typed next is sent.
TEST(TransmitModeTest, AStoredTextEndingInAPercentSwallowsNoTypedKey) {
  enum How { kF1, kBufferClick, kMacroClick, kMacroCode };
  struct Row {
    How how;
    std::string stored;
    std::vector<std::string> letters;
  } rows[] = {
      {kF1, "T%", {"-", "."}},
      {kF1, "T%%%", {"-", "."}},  // a pair of % is a code of its own; the third is left open
      {kF1, "T%%", {"-", "."}},
      {kBufferClick, "T%", {"-", "."}},
      {kMacroClick, "T%", {"-", "."}},
      {kMacroCode, "T%", {"-", "."}},
  };
  for (const Row& r : rows) {
    TxBench b;
    b.sim.SetMousePresent(true);
    b.s.MousePresent = true;
    b.s.Buffers[1] = r.stored;
    b.s.BufferCount = 1;
    b.s.MacroSlots[4] = r.stored;
    if (r.how == kF1) b.sim.Extended(kKeyF1);
    if (r.how == kMacroCode) b.sim.Keys("%3");
    if (r.how == kBufferClick || r.how == kMacroClick) {
      int y = r.how == kBufferClick ? 152 : 168;
      b.sim.Mouse(r.how == kBufferClick ? 0 : 72, y, 1, 5);
      b.sim.Mouse(0, y, 0, 7);
    }
    b.sim.Key('E', 400);
    b.sim.Key(kEnter, 1000);
    EXPECT_FALSE(RunTransmitMode(b.s));
    EXPECT_EQ(Letters(Marks(b.Line(), b.s)), r.letters) << "way " << r.how << " text " << r.stored;
    EXPECT_TRUE(b.s.TxQueue.empty()) << "way " << r.how << " text " << r.stored;
  }
}

// The host runs the tick on a thread of its own: typing while it keys must
// neither lose nor repeat a character.
TEST(TransmitModeTest, TypingWhileTheTickRunsOnAnotherThreadKeysEveryCharacterOnce) {
  // Short characters at the top speed, so that many finish while keys arrive.
  std::string text;
  while (text.size() < 240) text += "EEEEETEEEEI";
  std::vector<std::string> expected;
  for (char c : text) expected.push_back(c == 'E' ? "." : c == 'T' ? "-" : "..");
  TxBench b;
  b.s.TxSpeed = 140;
  SetTxTiming(b.s);
  for (std::size_t i = 0; i < text.size(); ++i) b.sim.Key(text[i], i / 4);
  std::atomic<bool> typing{true};
  std::thread tick([&] {
    for (;;) {
      TimerInterrupt();
      InterruptsOff off(InterruptLock());
      if (!typing && b.s.TxQueue.empty()) return;
    }
  });
  EXPECT_FALSE(RunTransmitMode(b.s));
  typing = false;
  tick.join();
  EXPECT_EQ(Letters(Marks(b.Line(), b.s)), expected);
  EXPECT_EQ(std::string(b.s.TxEcho + 1, text.size()), text);
}

}  // namespace
