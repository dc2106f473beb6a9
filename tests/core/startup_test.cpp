// Start-up values, the fast tick and its forwarding, the shutdown.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/startup.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/hardware.h"
#include "platform/machine.h"
#include "platform/sim_machine.h"
#include "platform/video.h"
#include "ui/popups.h"

using namespace platform;

namespace {

// Start-up ends with the help popup, which waits for a key.
void StartStation(SimMachine& sim, Station& s) {
  // The key is queued first because StartUp does not return until the popup has taken one.
  sim.Key(' ');
  StartUp(s);
}

// The defaults are the usual PC base addresses of COM1 to COM4. The count is set apart from the
// bases, so a row can pair any count with a full table.
MachineConfig Ports(int count, std::uint16_t b1 = 0x3F8, std::uint16_t b2 = 0x2F8, std::uint16_t b3 = 0x3E8,
                    std::uint16_t b4 = 0x2E8) {
  MachineConfig c;
  c.com_count = count;
  c.com_base[0] = b1, c.com_base[1] = b2, c.com_base[2] = b3, c.com_base[3] = b4;
  return c;
}

// Each expected port is its table base plus a fixed offset: 6 for receiving, the UART's modem
// status register, and 4 for sending, its modem control register. A COM2 base of 0x2E0 gives 0x2E6
// and 0x2E4. Counts of 0, 2, 4 and 7 expect the same tables, so the count must not shorten or
// clear them. Entry 0 of rx and tx is filler, since COM numbers start at 1.
TEST(PortTablesTest, FromTheBiosCount) {
  struct Row {
    int count;
    std::uint16_t com2_base;
    std::uint16_t rx[5];
    std::uint16_t tx[5];
  } rows[] = {
      {0, 0x2F8, {0, 0x3FE, 0x2FE, 0x3EE, 0x2EE}, {0, 0x3FC, 0x2FC, 0x3EC, 0x2EC}},
      {2, 0x2F8, {0, 0x3FE, 0x2FE, 0x3EE, 0x2EE}, {0, 0x3FC, 0x2FC, 0x3EC, 0x2EC}},
      {2, 0x2E0, {0, 0x3FE, 0x2E6, 0x3EE, 0x2EE}, {0, 0x3FC, 0x2E4, 0x3EC, 0x2EC}},
      {4, 0x2F8, {0, 0x3FE, 0x2FE, 0x3EE, 0x2EE}, {0, 0x3FC, 0x2FC, 0x3EC, 0x2EC}},
      {7, 0x2F8, {0, 0x3FE, 0x2FE, 0x3EE, 0x2EE}, {0, 0x3FC, 0x2FC, 0x3EC, 0x2EC}},
      {2, 0, {0, 0x3FE, 6, 0x3EE, 0x2EE}, {0, 0x3FC, 4, 0x3EC, 0x2EC}},  // a table entry of 0
  };
  for (const Row& r : rows) {
    SimMachine sim(Ports(r.count, 0x3F8, r.com2_base));
    Station s;
    StartStation(sim, s);
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(s.RxPortTable[i], r.rx[i]) << "count " << r.count << " COM" << i;
      EXPECT_EQ(s.TxPortTable[i], r.tx[i]) << "count " << r.count << " COM" << i;
    }
    // Reception starts on COM3 and sending on COM2 in each row, even where the COM2 base is 0 and
    // the send port is therefore 4.
    EXPECT_EQ(s.RxPort, s.RxPortTable[3]);
    EXPECT_EQ(s.TxPort, s.TxPortTable[2]);
    EXPECT_EQ(ComPortCount(), r.count);
  }
}

// Every field as the main loop finds it, against the start column of the
// station's state table. Arrays are checked entry by entry below.
TEST(StartUpTest, StartValues) {
  SimMachine sim;
  sim.SetMousePresent(true);
  Station s;
  StartStation(sim, s);
  // The rows are filled after StartStation, so they hold what start-up left behind. Widening to
  // long lets flags, bytes and words share one loop.
  struct Row {
    const char* field;
    long value, start;
  } rows[] = {
      {"RxPort", s.RxPort, 0x3EE},
      {"TxPort", s.TxPort, 0x2FC},
      {"RxLine", s.RxLine, 4},
      {"Mode", s.Mode, ModeReceive},
      {"ChainEvery", s.ChainEvery, 15},
      {"ChainCount", s.ChainCount, 0},
      {"QuitRequested", s.QuitRequested, false},
      {"SettingsChanged", s.SettingsChanged, false},
      {"SampleTicks", s.SampleTicks, 0},
      {"SamplePeriod", s.SamplePeriod, 10},
      {"WordSep", s.WordSep, 7},
      {"PatternLen", s.PatternLen, 1},
      {"MarkUnits", s.MarkUnits, 0},
      {"SpaceUnits", s.SpaceUnits, 0},
      {"SilenceCount", s.SilenceCount, 0},
      {"LetterGapSeen", s.LetterGapSeen, false},
      {"WordGapSeen", s.WordGapSeen, false},
      {"InputCursorX", s.InputCursorX, 0},
      {"InputCursorY", s.InputCursorY, 0},
      {"CorrectedCursorX", s.CorrectedCursorX, 0},
      {"CorrectedCursorY", s.CorrectedCursorY, 0},
      {"TextCursorX", s.TextCursorX, 0},
      {"TextCursorY", s.TextCursorY, 0},
      {"AutoSynchro", s.AutoSynchro, true},
      {"SynchroIndex", s.SynchroIndex, 1},
      {"TxSpeed", s.TxSpeed, 70},
      {"DitTicks", s.DitTicks, 14},
      {"DahTicks", s.DahTicks, 42},
      {"GapTicks", s.GapTicks, 10},
      {"LetterGapTicks", s.LetterGapTicks, 42},
      {"ElementTicks", s.ElementTicks, 0},
      {"ElementIndex", s.ElementIndex, 0},
      {"TxQueue length", static_cast<long>(s.TxQueue.size()), 0},
      {"TxEchoCount", s.TxEchoCount, 0},
      {"LastKey", s.LastKey, 0},
      {"LastScan", s.LastScan, 0},
      {"MousePresent", s.MousePresent, true},  // the driver's answer
      {"MouseX", s.MouseX, 0},
      {"MouseY", s.MouseY, 0},
      {"MouseButtons", s.MouseButtons, 0},
      {"ViewOpen", s.ViewOpen, false},
      {"BufferCount", s.BufferCount, 0},
      {"BufferFileCount", s.BufferFileCount, 0},
      {"BufferFileChoice", s.BufferFileChoice, 0},
      {"MacroCount", s.MacroCount, 0},
      {"MacroFileCount", s.MacroFileCount, 0},
      {"MacroFileChoice", s.MacroFileChoice, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(r.value, r.start) << r.field;
  EXPECT_EQ(s.RxLineName, "CTS");
  EXPECT_TRUE(s.DecodedChar.empty());
  EXPECT_TRUE(s.BufferFileName.empty());
  EXPECT_TRUE(s.MacroFileName.empty());
  for (int i = 1; i <= 32; ++i) {
    EXPECT_EQ(s.UnitPattern[i], 0) << "UnitPattern[" << i << "]";
    EXPECT_EQ(s.CorrectedPattern[i], 0) << "CorrectedPattern[" << i << "]";
    EXPECT_EQ(s.SynchroSamples[i], 0) << "SynchroSamples[" << i << "]";
  }
  for (int i = 1; i <= 8; ++i) EXPECT_TRUE(s.Buffers[i].empty()) << "Buffers[" << i << "]";
  for (int i = 1; i <= 20; ++i) {
    EXPECT_TRUE(s.BufferFiles[i].empty()) << "BufferFiles[" << i << "]";
    EXPECT_TRUE(s.MacroFiles[i].empty()) << "MacroFiles[" << i << "]";
  }
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(s.MacroSlots[i].str(), i == 2 ? "599" : "") << "slot " << i;
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(s.Correspondent[i].empty()) << "Correspondent[" << i << "]";
  // 0x1111 is 4369, and 15 times that is 65535, the divisor that Shutdown restores. With
  // ChainEvery at 15 the system clock keeps its usual pace while ticks come fifteen times as fast,
  // so the two values have to change together.
  EXPECT_EQ(TimerDivisor(), 0x1111u);
  // Handler and context are compared together, which also checks that the tick works on this very
  // station.
  EXPECT_EQ(GetTimerVector(), (Vector{TimerTickHandler, &s}));
  EXPECT_FALSE(CursorVisible());
  for (int com = 1; com <= 4; ++com) EXPECT_TRUE(sim.McrLog(com).empty()) << "COM" << com;
}

TEST(StartUpTest, WithoutAMouseDriverMousePresentIsFalse) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  EXPECT_FALSE(s.MousePresent);
}

// ChainCount is 0 after start-up, so ticks 1 to 14 are only counted and the fifteenth is passed
// on. The next 1500 ticks add 100, which makes 101 since the first reading.
TEST(TimerTickTest, OneFastTickInFifteenReachesTheSystemClock) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  std::uint32_t clock = BiosDword(kBiosTickCounter);
  sim.Tick(14);
  EXPECT_EQ(BiosDword(kBiosTickCounter), clock);
  sim.Tick(1);
  EXPECT_EQ(BiosDword(kBiosTickCounter), clock + 1);
  sim.Tick(15 * 100);
  EXPECT_EQ(BiosDword(kBiosTickCounter), clock + 101);
}

TEST(TimerTickTest, EveryTickEndsWithAnEndOfInterrupt) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  // Taken after start-up, so that only the thirty ticks below are counted. The fifteenth and the
  // thirtieth also run the BIOS handler, which gives 32.
  std::uint64_t eoi = EndOfInterruptCount();
  sim.Tick(30);
  EXPECT_EQ(EndOfInterruptCount() - eoi, 30u + 2u);  // and the BIOS handler's own, twice
}

TEST(TimerTickTest, InIdleModeATickChangesNothingButTheChainCount) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  s.Mode = ModeIdle;
  // A waiting character gives the tick something to send should it ignore the mode. The log of
  // COM2, the default sending port, then shows whether anything was keyed.
  s.TxQueue = "E";
  Station before = s;
  std::vector<std::uint8_t> screen(ActiveVideoMemory(), ActiveVideoMemory() + kScreenBytes);
  sim.Tick(3);
  EXPECT_EQ(s.ChainCount, before.ChainCount + 3);
  // With the count put back, one byte comparison covers the whole station, and a field added later
  // joins the check by itself.
  s.ChainCount = before.ChainCount;
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(ActiveVideoMemory(), ActiveVideoMemory() + kScreenBytes), screen);
  EXPECT_TRUE(sim.McrLog(2).empty());
}

TEST(TimerTickTest, ZeroChainEveryForwardsNothing) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  s.ChainEvery = 0;
  std::uint32_t clock = BiosDword(kBiosTickCounter);
  // 70000 is more than 65536, so even a sixteen-bit count would run through all its values here
  // without a tick being passed on.
  sim.Tick(70000);
  EXPECT_EQ(BiosDword(kBiosTickCounter), clock);
}

TEST(ShutdownTest, RestoresTheTimerAndWritesTheFarewellOnAClearScreen) {
  SimMachine sim;
  Station s;
  Vector bios = GetTimerVector();
  StartStation(sim, s);
  // A small window, another colour and some text on row 10 are left for Shutdown to undo: the
  // farewell has to appear at the top left of the whole screen in attribute 0x07, with row 10
  // blank.
  SetWindow(10, 10, 20, 12);
  SetTextColor(12);
  WriteText("noise");
  Shutdown(s);
  EXPECT_EQ(GetTimerVector(), bios);
  EXPECT_EQ(TimerDivisor(), 0xFFFFu);
  EXPECT_TRUE(CursorVisible());
  EXPECT_EQ(sim.Text(1, 1, 19), "73 de Vok - QZ9QZ! ");
  EXPECT_EQ(sim.Attr(1, 1), 0x07);
  EXPECT_EQ(sim.Text(10), std::string(80, ' '));
  EXPECT_EQ(WhereY(), 2);
  EXPECT_EQ(WhereX(), 1);
}

TEST(FatalEndTest, RestoresVectorAndDivisorAndKeysUpBeforeTheReport) {
  SimMachine sim;
  Station s;
  Vector bios = GetTimerVector();
  StartStation(sim, s);
  // The raised control line and the sounding speaker give the fatal path something to switch off.
  // The last entry of each log is what counts below, not the number of writes.
  WriteModemControl(s, 1);
  SpeakerOn(500);
  // On the simulated machine a fatal end arrives as a thrown SimFatal, so the test can still look
  // at the hardware afterwards.
  try {
    FatalError(kDiskReadError, "ZELTRIX.CFG");
    FAIL() << "FatalError returned";
  } catch (const SimFatal& e) {
    EXPECT_EQ(e.code, kDiskReadError);
    EXPECT_STREQ(e.what(), "Error 100: disk read error (ZELTRIX.CFG)");
  }
  EXPECT_EQ(GetTimerVector(), bios);
  EXPECT_EQ(TimerDivisor(), 0xFFFFu);
  EXPECT_EQ(sim.McrLog(2).back().value, 0);
  EXPECT_FALSE(sim.SpeakerLog().back().on);
}

}  // namespace
