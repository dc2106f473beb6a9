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
  sim.Key(' ');
  StartUp(s);
}

MachineConfig Ports(int count, std::uint16_t b1 = 0x3F8, std::uint16_t b2 = 0x2F8, std::uint16_t b3 = 0x3E8,
                    std::uint16_t b4 = 0x2E8) {
  MachineConfig c;
  c.com_count = count;
  c.com_base[0] = b1, c.com_base[1] = b2, c.com_base[2] = b3, c.com_base[3] = b4;
  return c;
}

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
    EXPECT_EQ(s.RxPort, s.RxPortTable[3]);
    EXPECT_EQ(s.TxPort, s.TxPortTable[2]);
    EXPECT_EQ(ComPortCount(), r.count);
  }
}

TEST(StartUpTest, StartValues) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  EXPECT_EQ(s.Mode, ModeReceive);
  EXPECT_EQ(s.TxSpeed, 70);
  EXPECT_EQ(s.DitTicks, 14);
  EXPECT_EQ(s.DahTicks, 42);
  EXPECT_EQ(s.GapTicks, 10);
  EXPECT_EQ(s.LetterGapTicks, 42);
  EXPECT_EQ(s.RxLine, 4);
  EXPECT_EQ(s.RxLineName, "CTS");
  EXPECT_EQ(s.WordSep, 7);
  EXPECT_EQ(s.SamplePeriod, 10);
  EXPECT_EQ(s.PatternLen, 1);
  EXPECT_TRUE(s.AutoSynchro);
  EXPECT_EQ(s.ChainEvery, 15);
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(s.MacroSlots[i].str(), i == 2 ? "599" : "") << "slot " << i;
  EXPECT_EQ(TimerDivisor(), 0x1111u);
  EXPECT_EQ(GetTimerVector(), (Vector{TimerTickHandler, &s}));
  EXPECT_FALSE(CursorVisible());
  for (int com = 1; com <= 4; ++com) EXPECT_TRUE(sim.McrLog(com).empty()) << "COM" << com;
}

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
  std::uint64_t eoi = EndOfInterruptCount();
  sim.Tick(30);
  EXPECT_EQ(EndOfInterruptCount() - eoi, 30u + 2u);  // and the BIOS handler's own, twice
}

TEST(TimerTickTest, InIdleModeATickChangesNothingButTheChainCount) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  s.Mode = ModeIdle;
  s.TxQueue = "E";
  Station before = s;
  std::vector<std::uint8_t> screen(ActiveVideoMemory(), ActiveVideoMemory() + kScreenBytes);
  sim.Tick(3);
  EXPECT_EQ(s.ChainCount, before.ChainCount + 3);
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
  sim.Tick(70000);
  EXPECT_EQ(BiosDword(kBiosTickCounter), clock);
}

TEST(ShutdownTest, RestoresTheTimerAndWritesTheFarewellOnAClearScreen) {
  SimMachine sim;
  Station s;
  Vector bios = GetTimerVector();
  StartStation(sim, s);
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
  WriteModemControl(s, 1);
  SpeakerOn(500);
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
