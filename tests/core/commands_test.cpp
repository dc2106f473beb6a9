// Receive-mode keys: what each does to the station and shows on the status
// line, several keys in one call, and the help popup.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/station_harness.h"
#include "platform/console.h"
#include "platform/hardware.h"
#include "platform/machine.h"
#include "platform/sim_machine.h"
#include "platform/video.h"
#include "ui/popups.h"

using namespace platform;
using harness::StartStation;

namespace {

// Scripts keys on a simulated machine, hands them to ReceiveCommands and compares the station's
// fields, the screen cells and the port logs with what each key should leave behind. A case starts
// by building its own machine and station, and StartStation carries it past the help popup, so the
// keys queued afterwards meet a station in receive mode. Where a key opens a dialog,
// ReceiveCommands returns after the dialog has closed. Such a case therefore installs a
// WaitSnapshot first, which copies the screen on an early tick, and scripts the closing key for a
// later one.
MachineConfig Ports(int count) {
  MachineConfig c;
  c.com_count = count;
  return c;
}

// One key sequence and its expected result. The text in shown is compared with the whole span
// x1..x2, so it must fill it, blanks included: "AUTO  " has six characters for columns 24..29.
struct KeyRow {
  const char* name;
  std::vector<std::uint8_t> keys;             // extended codes
  std::function<void(Station&)> before;       // null: start values
  int x1, x2;                                 // status line, screen columns
  const char* shown;
  std::function<bool(const Station&)> holds;
};

// Machine and station are built anew for each row, so a row relies on the start values alone:
// WordSep 7 gives 6 after one Left and 10 after three Rights.
TEST(ReceiveKeysTest, EachKeyChangesItsSettingAndShowsIt) {
  const KeyRow rows[] = {
      {"F9", {kKeyF9}, nullptr, 24, 29, "MANUAL", [](const Station& s) { return !s.AutoSynchro; }},
      {"F9 twice", {kKeyF9, kKeyF9}, nullptr, 24, 29, "AUTO  ", [](const Station& s) { return s.AutoSynchro; }},
      {"Left", {kKeyLeft}, nullptr, 58, 59, " 6", [](const Station& s) { return s.WordSep == 6; }},
      {"Right to 10", {kKeyRight, kKeyRight, kKeyRight}, nullptr, 58, 59, "10",
       [](const Station& s) { return s.WordSep == 10; }},
      // At the ends nothing changes and nothing is written: the old " 7" stays.
      {"Left at 3", {kKeyLeft}, [](Station& s) { s.WordSep = 3; }, 58, 59, " 7",
       [](const Station& s) { return s.WordSep == 3; }},
      {"Right at 20", {kKeyRight}, [](Station& s) { s.WordSep = 20; }, 58, 59, " 7",
       [](const Station& s) { return s.WordSep == 20; }},
      {"Left from 4 to 3", {kKeyLeft}, [](Station& s) { s.WordSep = 4; }, 58, 59, " 3",
       [](const Station& s) { return s.WordSep == 3; }},
      {"Right from 19 to 20", {kKeyRight}, [](Station& s) { s.WordSep = 19; }, 58, 59, "20",
       [](const Station& s) { return s.WordSep == 20; }},
      {"Home", {kKeyHome}, [](Station& s) { s.SamplePeriod = 23; }, 9, 12, " ...",
       [](const Station& s) { return s.SamplePeriod == 10; }},
      {"Home in manual synchro", {kKeyF9, kKeyHome}, [](Station& s) { s.SamplePeriod = 5; }, 9, 12, " ...",
       [](const Station& s) { return s.SamplePeriod == 10 && !s.AutoSynchro; }},
      {"Alt-5", {kKeyAlt5}, nullptr, 41, 43, "CTS",
       [](const Station& s) { return s.RxLine == 4 && s.RxLineName == "CTS" && s.SettingsChanged; }},
      {"Alt-6", {kKeyAlt6}, nullptr, 41, 43, "DSR", [](const Station& s) { return s.RxLine == 5 && s.RxLineName == "DSR"; }},
      {"Alt-7", {kKeyAlt7}, nullptr, 41, 43, "RI ", [](const Station& s) { return s.RxLine == 6 && s.RxLineName == "RI"; }},
      {"Alt-8", {kKeyAlt8}, nullptr, 41, 43, "DCD", [](const Station& s) { return s.RxLine == 7 && s.RxLineName == "DCD"; }},
      {"Alt-8 then Alt-7", {kKeyAlt8, kKeyAlt7}, nullptr, 41, 43, "RI ", [](const Station& s) { return s.RxLine == 6; }},
      {"Alt-1", {kKeyAlt1}, nullptr, 39, 40, "1/",
       [](const Station& s) { return s.RxPort == 0x3FE && s.SettingsChanged; }},
      {"Alt-2", {kKeyAlt2}, nullptr, 39, 40, "2/", [](const Station& s) { return s.RxPort == 0x2FE; }},
      {"Alt-4", {kKeyAlt4}, nullptr, 39, 40, "4/", [](const Station& s) { return s.RxPort == 0x2EE; }},
      {"Alt-3 back", {kKeyAlt1, kKeyAlt3}, nullptr, 39, 40, "3/", [](const Station& s) { return s.RxPort == 0x3EE; }},
  };
  for (const KeyRow& r : rows) {
    SimMachine sim;
    Station s;
    StartStation(sim, s);
    // Runs after start-up has drawn the status line, so a value set here is not on the screen yet.
    // That is how the rows at the limits show that nothing was written: WordSep is 3 while the
    // cells still read " 7".
    if (r.before) r.before(s);
    for (std::uint8_t k : r.keys) sim.Extended(k);
    ReceiveCommands(s);
    EXPECT_EQ(sim.Text(24, r.x1, r.x2), r.shown) << r.name;
    EXPECT_TRUE(r.holds(s)) << r.name;
    for (int x = r.x1; x <= r.x2; ++x) EXPECT_EQ(sim.Attr(x, 24), 0x0F) << r.name << " column " << x;
    EXPECT_EQ(s.Mode, ModeReceive) << r.name;
  }
}

// Home reaches the line behind the RX port, which searches for its tone
// anew from the tick it is pressed at; other keys and other ports do not.
TEST(ReceiveKeysTest, HomeHasTheReceiveLineSearchForItsToneAgain) {
  // A line backend that reports no modem inputs and records the tick of each tone search, so both
  // the number of searches and their time can be checked.
  struct Searches final : LineBackend {
    std::uint8_t ModemStatus(std::uint64_t) override { return 0; }
    void ModemControl(std::uint8_t, std::uint64_t) override {}
    void SearchTone(std::uint64_t tick) override { ticks.push_back(tick); }
    std::vector<std::uint64_t> ticks;
  };
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  Searches rx, other;
  // The station starts with COM3 as its RX port, so the search must arrive here. The backend on
  // COM1 is there to catch one sent to the wrong line.
  AttachLine(3, &rx);
  AttachLine(1, &other);
  // Moves the clock away from its start-up value, so that a search carrying a stale or zero tick
  // would differ from the one expected below.
  sim.Tick(40);
  for (std::uint8_t k : {kKeyLeft, kKeyF9, kKeyHome}) sim.Extended(k);
  ReceiveCommands(s);
  // Three keys were pressed but one search is expected: Left and F9 must not cause any.
  ASSERT_EQ(rx.ticks.size(), 1u);
  EXPECT_EQ(rx.ticks[0], TicksSinceProgrammed());
  EXPECT_TRUE(other.ticks.empty());
  AttachLine(3, nullptr);
  AttachLine(1, nullptr);
}

// The counterpart of the Alt rows in the table above, which expect SettingsChanged to be set. Each
// key gets its own station, so a failure points to one key code.
TEST(ReceiveKeysTest, SettingsChangeOnlyWithPortAndLineKeys) {
  const std::uint8_t keys[] = {kKeyF9, kKeyLeft, kKeyRight, kKeyHome, kKeyDel, kKeyUp, kKeyDown};
  for (std::uint8_t k : keys) {
    SimMachine sim;
    Station s;
    StartStation(sim, s);
    sim.Extended(k);
    ReceiveCommands(s);
    EXPECT_FALSE(s.SettingsChanged) << "code " << int(k);
  }
}

TEST(ReceiveKeysTest, PortKeysClearRtsOnTheNewPortOnly) {
  for (int n = 1; n <= 4; ++n) {
    SimMachine sim;
    Station s;
    StartStation(sim, s);
    // Sets DTR (bit 0) and RTS (bit 1) on all four ports. Clearing RTS alone then leaves 0x03 &
    // ~0x02 = 0x01, and a write that dropped DTR as well would show as 0x00.
    for (int com = 1; com <= 4; ++com) PortOut(static_cast<std::uint16_t>(s.TxPortTable[com]), 0x03);
    // Drops the writes made by start-up and by the loop above, so the logs below hold what the key
    // caused.
    sim.ClearLogs();
    // Relies on the codes of Alt-1 to Alt-4 being consecutive: n = 4 gives kKeyAlt1 + 3.
    sim.Extended(static_cast<std::uint8_t>(kKeyAlt1 + n - 1));
    ReceiveCommands(s);
    for (int com = 1; com <= 4; ++com) {
      if (com == n) {
        ASSERT_EQ(sim.McrLog(com).size(), 1u) << "Alt-" << n;
        EXPECT_EQ(sim.McrLog(com)[0].value, 0x01) << "Alt-" << n;  // DTR stays as it was
      } else {
        EXPECT_TRUE(sim.McrLog(com).empty()) << "Alt-" << n << " COM" << com;
      }
    }
  }
}

TEST(ReceiveKeysTest, AltFourWithFewerPortsUsesTheDefaultAddress) {
  {
    SimMachine sim(Ports(2));
    Station s;
    StartStation(sim, s);
    sim.Extended(kKeyAlt4);
    ReceiveCommands(s);
    // The modem status register lies at base + 6, so this is the default COM4 base 0x2E8 plus 6.
    EXPECT_EQ(s.RxPort, 0x2EE);
    EXPECT_EQ(sim.Text(24, 39, 39), "4");
    // The key is accepted although the machine has no COM4; none of its ports may see a modem
    // control write because of it.
    for (int com = 1; com <= 4; ++com) EXPECT_TRUE(sim.McrLog(com).empty()) << "COM" << com;
  }
  {
    // A BIOS with three ports, the third at 0x2E8: COM4 keeps its default table
    // entry, and RTS is cleared at 0x2EC, which here is that third port's.
    MachineConfig c = Ports(3);
    // The array counts from 0, so index 2 is COM3. Its modem control register is then at 0x2E8 + 4
    // = 0x2EC, the address that the default COM4 would use.
    c.com_base[2] = 0x2E8;
    SimMachine sim(c);
    Station s;
    StartStation(sim, s);
    PortOut(0x2EC, 0x03);
    sim.ClearLogs();
    sim.Extended(kKeyAlt4);
    ReceiveCommands(s);
    EXPECT_EQ(s.RxPort, 0x2EE);
    // The key names COM4, yet the write is logged for COM3, which answers at that address. The
    // value goes from 0x03 to 0x01 as RTS is cleared.
    ASSERT_EQ(sim.McrLog(3).size(), 1u);
    EXPECT_EQ(sim.McrLog(3)[0].value, 0x01);
  }
}

TEST(ReceiveKeysTest, DelClearsTheTextWindowAndHomesItsCursor) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  for (int y = 10; y <= 17; ++y) {
    // GotoXY counts from the window's corner, so each row gets a window of its own. The 46
    // characters fill columns 2..47, two more on either side than the 42 columns 4..45 that Del
    // has to clear.
    SetWindow(1, y, 80, y);
    GotoXY(2, 1);
    WriteText(std::string(46, 'x'));
  }
  // Puts the text cursor away from the corner, so that the check for 1, 1 proves Del moved it.
  s.TextCursorX = 17, s.TextCursorY = 5;
  sim.Extended(kKeyDel);
  ReceiveCommands(s);
  for (int y = 10; y <= 17; ++y) {
    EXPECT_EQ(sim.Text(y, 4, 45), std::string(42, ' ')) << "row " << y;
    EXPECT_EQ(sim.Text(y, 2, 3), "xx") << "row " << y;  // nothing outside the window
    EXPECT_EQ(sim.Text(y, 46, 47), "xx") << "row " << y;
  }
  EXPECT_EQ(sim.Text(9, 18, 23), " TEXT ");
  EXPECT_EQ(s.TextCursorX, 1);
  EXPECT_EQ(s.TextCursorY, 1);
}

TEST(ReceiveKeysTest, UpAndDownDoNothingWhileTheSynchroIsAutomatic) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  auto screen = harness::Screen();
  sim.Extended(kKeyUp);
  sim.Extended(kKeyDown);
  ReceiveCommands(s);
  EXPECT_EQ(s.SamplePeriod, 10);
  // The whole screen is compared, so an arrow drawn on the status line would fail the test even
  // with the period unchanged.
  EXPECT_EQ(harness::Screen(), screen);
}

TEST(ReceiveKeysTest, KeysWithoutAMeaningChangeNothing) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  sim.Keys("aQ 7h\x08\x09");
  const std::uint8_t meaningless[] = {kKeyF1, kKeyF8, 0x3B + 30, 0x01, 0x80, 0xFF};
  for (std::uint8_t k : meaningless) sim.Extended(k);
  // Copied after start-up and before the keys are handled. The memcmp below then covers the whole
  // station, including fields this test does not name.
  Station before = s;
  auto screen = harness::Screen();
  ReceiveCommands(s);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
  EXPECT_EQ(harness::Screen(), screen);
  // The keys must be read and dropped; one left waiting would be met again by the next call.
  EXPECT_FALSE(KeyPressed());
}

TEST(ReceiveKeysTest, OneCallHandlesEveryWaitingKeyAndWaitsForNone) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  sim.Extended(kKeyRight);
  sim.Extended(kKeyRight);
  sim.Extended(kKeyAlt6);
  sim.Key('x');
  sim.Extended(kKeyF9);
  sim.Extended(kKeyLeft, sim.Ticks() + 50);  // typed later
  std::uint64_t ticks = sim.Ticks();
  ReceiveCommands(s);
  // Two Rights take 7 to 9. The Left is due 50 ticks later and must not count yet; it brings 9
  // down to 8 in the second call.
  EXPECT_EQ(s.WordSep, 9);
  EXPECT_EQ(s.RxLine, 5);
  EXPECT_FALSE(s.AutoSynchro);
  // An unchanged clock shows that the call did not wait for the key still to come.
  EXPECT_EQ(sim.Ticks(), ticks);
  EXPECT_EQ(sim.KeysLeft(), 1u);
  sim.Tick(50);
  ReceiveCommands(s);
  EXPECT_EQ(s.WordSep, 8);
}

TEST(ReceiveKeysTest, StatusWritesLeaveTheStatusWindowCurrent) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  // An unrelated window and colour are made current, so the status write has to set both itself.
  // Otherwise the text would land in this window in colour 4.
  SetWindow(10, 10, 20, 12);
  SetTextColor(4);
  sim.Extended(kKeyRight);
  ReceiveCommands(s);
  int x1, y1, x2, y2;
  GetWindow(x1, y1, x2, y2);
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{4, 24, 78, 24}));
  EXPECT_EQ(sim.Attr(59, 24), 0x0F);
}

TEST(ReceiveKeysTest, KeysOfOtherPartsRunThemToTheirEnd) {
  struct Row {
    const char* name;
    char ch;             // the key: a character, or 0 and the code
    std::uint8_t code;
    int row;             // where the open dialog shows Text
    const char* text;
    std::uint8_t mode;   // while it is open
    char close_ch;
    std::uint8_t close_code;
  } rows[] = {
      {"Enter", 13, 0, 15, " NEW CORRESPONDENT ", ModeIdle, 27, 0},
      {"Alt-B without buffer files", 0, kKeyAltB, 13, "No buffer file available", ModeIdle, ' ', 0},
      {"Alt-M without macro files", 0, kKeyAltM, 13, "No macro file available", ModeIdle, ' ', 0},
      {"F10", 0, kKeyF10, 3, " *** TRANSMIT *** ", ModeTransmit, 27, 0},
      {"Alt-H", 0, kKeyAltH, 2, " *** HELP *** ", ModeIdle, 'x', 0},
      {"Esc", 27, 0, 13, "Do you really want to quit ?", ModeIdle, 'n', 0},
      {"Alt-X", 0, kKeyAltX, 13, "Do you really want to quit ?", ModeIdle, 0, kKeyF2},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    Station s;
    StartStation(sim, s);
    // The snapshot falls on tick 5 from here and the closing key on tick 10, so the dialog is open
    // and waiting when the screen is copied. Moving the key to tick 5 or before would break that.
    harness::WaitSnapshot open(s, 5);
    if (r.ch) sim.Key(r.ch); else sim.Extended(r.code);
    if (r.close_ch) sim.Key(r.close_ch, sim.Ticks() + 10); else sim.Extended(r.close_code, sim.Ticks() + 10);
    ReceiveCommands(s);
    ASSERT_TRUE(open.taken) << r.name;
    EXPECT_NE(open.Text(r.row, 1, 80).find(r.text), std::string::npos) << r.name << ": " << open.Text(r.row, 1, 80);
    EXPECT_EQ(open.mode, r.mode) << r.name;
    EXPECT_EQ(s.Mode, ModeReceive) << r.name;
    // Both exit rows answer the question with something other than yes, 'n' and F2, and the
    // station must carry on.
    EXPECT_FALSE(s.QuitRequested) << r.name;
    EXPECT_EQ(PopupDepth(), 0) << r.name;
  }
}

// The figures expected agree with 700 / period rounded down: 9 gives 77, 11 gives 63. At the
// limits 5 and 35 nothing is redrawn, so the 70 from the starting period of 10 stays, without an
// arrow.
TEST(ReceiveKeysTest, UpAndDownStepTheManualSynchro) {
  struct Row {
    const char* name;
    std::int16_t period;
    std::uint8_t code;
    std::int16_t after;
    const char* shown;  // screen columns 9..12
  } rows[] = {
      {"Up", 10, kKeyUp, 9, " 77\x18"},
      {"Down", 10, kKeyDown, 11, " 63\x19"},
      {"Up at 5", 5, kKeyUp, 5, " 70 "},
      {"Down at 35", 35, kKeyDown, 35, " 70 "},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    Station s;
    StartStation(sim, s);
    // Up and Down act in manual synchro, so F9 has to come first in the queue.
    sim.Extended(kKeyF9);
    sim.Extended(r.code);
    // Set while the keys are still queued; ReceiveCommands reads them afterwards and so steps from
    // this value.
    s.SamplePeriod = r.period;
    ReceiveCommands(s);
    EXPECT_EQ(s.SamplePeriod, r.after) << r.name;
    EXPECT_EQ(sim.Text(24, 9, 12), r.shown) << r.name;
    EXPECT_EQ(sim.Attr(10, 24), 0x0F) << r.name;
  }
}

const char* const kHelpLines[22] = {
    "    RECEIVER:",
    "    \x18\x19        -  manual synchro UP/DOWN",
    "    \x1B\x1A        -  word separation",
    "    ENTER     -  correspondent data",
    "    ALT-1..4  -  RX port COM1..4",
    "    ALT-5..7  -  RX modem to CTS/DSR/RI/DCD",
    "    ALT-B     -  buffers file menu",
    "    ALT-H     -  help",
    "    ALT-M     -  macros file menu",
    "    F9        -  synchro AUTO/MANUAL",
    "    F10       -  toggle TX mode",
    "    DEL       -  clear text window",
    "    HOME      -  retrive synchro loop",
    "    ESC/ALT-X -  exit",
    "    TRANSMITTER:",
    "    \x18\x19       -  CW speed UP / DOWN",
    "    F1..8    -  send buffer 1..8",
    "    ALT-1..4 -  TX port COM1..4",
    "    DEL      -  clear TRANSMIT window",
    "    ESC      -  TX stop / toggle RX mode",
    "    MOUSE_L  -  send buffer / macro",
    "    MOUSE_R  -  view buffer / macro",
};

TEST(HelpScreenTest, ShowsItsTwentyTwoLinesWhileTheReceiverRests) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  auto screen = harness::Screen();
  harness::WaitSnapshot open(s, 5);
  sim.Extended(kKeyAltH);
  sim.Key(' ', sim.Ticks() + 10);
  ReceiveCommands(s);
  ASSERT_TRUE(open.taken);
  EXPECT_EQ(open.mode, ModeIdle);
  EXPECT_EQ(open.Text(2, 33, 36), "\xC9\xCD\xCD\xCD");
  // The title is centred in the frame: 47 columns less 14 characters leaves 33, half of that
  // rounded down is 16, and 33 + 16 = 49.
  EXPECT_EQ(open.Text(2, 49, 62), " *** HELP *** ");
  EXPECT_EQ(open.Attr(55, 2), 11);
  EXPECT_EQ(open.Attr(33, 2), 12);
  // The bottom right corner. With the top left one at column 33, row 2, the inside is columns
  // 34..78 and rows 3..24: 45 columns for the padded text and 22 rows, one for each line.
  EXPECT_EQ(open.Char(79, 25), 0xBC);
  for (int i = 0; i < 22; ++i) {
    std::string line = kHelpLines[i];
    int row = 3 + i;
    EXPECT_EQ(open.Text(row, 34, 78), line + std::string(45 - line.size(), ' ')) << "line " << i + 1;
    int colour = (i == 0 || i == 14) ? 5 : 2;
    // Colours are checked under the line's own characters; the padding after them is left out.
    for (int x = 34; x < 34 + static_cast<int>(line.size()); ++x)
      EXPECT_EQ(open.Attr(x, row) & 0x0F, colour) << "line " << i + 1 << " column " << x;
  }
  // Closing must give back each cell the popup covered, attributes included.
  EXPECT_EQ(harness::Screen(), screen);
  EXPECT_EQ(s.Mode, ModeReceive);
  EXPECT_EQ(PopupDepth(), 0);
}

TEST(HelpScreenTest, StartUpShowsItBeforeTheTickIsInstalled) {
  SimMachine sim;
  Station s;
  Vector bios = GetTimerVector();
  // Installed before StartUp, so it counts the ticks that pass while the help popup waits. It
  // copies the screen on tick 3, ahead of the key due on tick 6.
  harness::WaitSnapshot open(s, 3);
  sim.Key(' ', 6);
  StartUp(s);
  ASSERT_TRUE(open.taken);
  EXPECT_EQ(open.Text(2, 49, 62), " *** HELP *** ");
  EXPECT_EQ(open.Text(3, 34, 46), "    RECEIVER:");
  EXPECT_EQ(open.mode, ModeIdle);
  EXPECT_NE(GetTimerVector(), bios);
  EXPECT_EQ(s.Mode, ModeReceive);
}

TEST(HelpScreenTest, AnArrowKeyClosesItAndItsCodeIsReadAsACharacter) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  auto screen = harness::Screen();
  sim.Extended(kKeyAltH);
  // An extended key is read as a 0 followed by its code. The popup closes on the 0 and the 75
  // stays behind for ReceiveCommands; taken as a Left key it would have lowered WordSep to 6.
  sim.Extended(kKeyLeft);  // its code 75 is "K", which means nothing here
  Station before = s;
  ReceiveCommands(s);
  EXPECT_EQ(s.WordSep, 7);
  EXPECT_EQ(harness::Screen(), screen);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
  EXPECT_FALSE(KeyPressed());
  EXPECT_EQ(sim.KeysLeft(), 0u);
}

}  // namespace
