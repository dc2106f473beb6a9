// The station's hardware operations as seen on the emulated ports, and the mouse calls.
#include <gtest/gtest.h>

#include "platform/hardware.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "platform/mouse_driver.h"
#include "platform/sim_machine.h"
#include "platform/video.h"

using namespace platform;

namespace {

TEST(HardwareTest, ClearRtsChangesOnlyBitOneOfTheReceivePortsControlRegister) {
  // RxPort holds the address of the modem status register, two above the control register of the
  // same port, so ClearRts has to reach 0x3EC from 0x3EE. The start value 0x0B is bits 0, 1 and 3;
  // with bit 1 gone 0x09 is left, which shows that DTR and OUT2 survive the change.
  SimMachine sim;
  Station s;
  s.RxPort = 0x3EE;  // COM3
  PortOut(0x3EC, 0x0B);
  ClearRts(s);
  EXPECT_EQ(ModemControlValue(3), 0x09);
  EXPECT_EQ(sim.McrLog(3).back().value, 0x09);
}

TEST(HardwareTest, ModemStatusAndControlReachTheAttachedLine) {
  SimMachine sim;
  Station s;
  s.RxPort = 0x2FE;
  s.TxPort = 0x3FC;
  // The bits of 0x0F are the change flags of a real status register. They are set here on purpose,
  // so that the next check fails if a line's raw level is passed through unmasked.
  sim.SetLineLevel(2, kMsrDcd | kMsrCts | 0x0F);
  EXPECT_EQ(ReadModemStatus(s), kMsrDcd | kMsrCts);  // the low delta bits read clear
  WriteModemControl(s, 1);
  ASSERT_EQ(sim.McrLog(1).size(), 1u);
  EXPECT_EQ(sim.McrLog(1)[0].value, 1);
}

TEST(HardwareTest, UnclaimedPortsReadZeroAndIgnoreWrites) {
  SimMachine sim(MachineConfig{.com_count = 2});
  Station s;
  s.RxPort = 0x3EE;  // COM3 is not in the BIOS table
  // The line is driven high although its port is not claimed. A zero read then comes from the
  // missing port and not from a line that happens to be low.
  sim.SetLineLevel(3, 0xF0);
  EXPECT_EQ(ReadModemStatus(s), 0);
  s.TxPort = 0x3EC;
  WriteModemControl(s, 1);
  EXPECT_TRUE(sim.McrLog(3).empty());
}

std::uint16_t g_tone_hz = 0;
// Runs as the timer interrupt on vector 8, so the test changes the tone through the global and the
// next Tick picks it up. Zero makes the tick leave the speaker alone.
void ToneTick(void*) {
  if (g_tone_hz) SpeakerOn(g_tone_hz);
}

TEST(HardwareTest, SpeakerOnProgramsChannelTwoOnlyWhenTheToneIsOff) {
  SimMachine sim;
  SetVector(8, Vector{ToneTick, nullptr});
  g_tone_hz = 500;
  sim.Tick();
  ASSERT_EQ(sim.SpeakerLog().size(), 1u);
  EXPECT_TRUE(sim.SpeakerLog()[0].on);
  // The tone goes through a whole divisor: 1193181 / 500 gives 2386, and 1193181 / 2386 gives 500
  // again. For 1000 Hz the divisor is 1193.
  EXPECT_EQ(sim.SpeakerLog()[0].hz, 1193181u / 2386u);
  sim.Tick();
  EXPECT_EQ(sim.SpeakerLog().size(), 1u);  // same divisor again: no change
  g_tone_hz = 1000;
  sim.Tick();
  ASSERT_EQ(sim.SpeakerLog().size(), 2u);
  EXPECT_EQ(sim.SpeakerLog()[1].hz, 1193181u / 1193u);
  // Cleared before SpeakerOff, or a later tick would switch the tone on again.
  g_tone_hz = 0;
  SpeakerOff();
  EXPECT_FALSE(sim.SpeakerLog().back().on);
  EXPECT_EQ(sim.SpeakerLog().size(), 3u);
  EXPECT_EQ(PortIn(0x61) & 0x03, 0);
}

TEST(HardwareTest, TimerDivisorSetsTheFastRate) {
  SimMachine sim;
  SetTimerDivisor(0x1111);
  // 0x1111 is 4369, and 1193181 / 4369 is about 273.10.
  EXPECT_NEAR(TimerRateHz(), 273.10, 0.005);
  SetTimerDivisor(0xFFFF);
  EXPECT_EQ(TimerDivisor(), 65535u);
  SetTimerDivisor(0);
  // The timer's counter has 16 bits and takes a divisor of 0 as 65536, the slowest rate.
  EXPECT_EQ(TimerDivisor(), 65536u);
}

TEST(MouseTest, MiddleButtonAloneReadsAsBothButtons) {
  SimMachine sim;
  sim.SetMousePresent(true);
  ASSERT_TRUE(MouseReset());
  sim.Mouse(16, 24, 4);
  std::int16_t x, y, b;
  MouseState(x, y, b);
  EXPECT_EQ(b, 3);
  EXPECT_FALSE(MouseButtonDown(1));
  EXPECT_FALSE(MouseButtonDown(2));
  EXPECT_TRUE(MouseButtonDown(3));
}

TEST(MouseTest, WithoutADriverNothingAnswers) {
  SimMachine sim;
  EXPECT_FALSE(MouseReset());
  MouseXRange(0, 376);
  MouseShow();
  // Preset to 9, so that a 0 in b proves MouseState wrote it without a driver.
  std::int16_t x = 9, y = 9, b = 9;
  MouseState(x, y, b);
  EXPECT_EQ(b, 0);
  EXPECT_FALSE(MouseButtonDown(1));
  int col, row;
  EXPECT_FALSE(MousePointerShown(col, row));
}

TEST(MouseTest, PositionsAreClampedToTheRanges) {
  SimMachine sim;
  sim.SetMousePresent(true);
  MouseReset();
  MouseXRange(0, 376);
  MouseYRange(138, 168);
  // The position is fed as a text cell: column 79 lies at 632, beyond 376, and row 0 lies above
  // 138. Both are pulled to the nearest end of their range, and the pointer cell follows from 376
  // / 8 = 47 and 138 / 8 = 17.
  FeedMouse(79, 0, 0);
  std::int16_t x, y, b;
  MouseState(x, y, b);
  EXPECT_EQ(x, 376);
  EXPECT_EQ(y, 138);
  EXPECT_EQ(b, 0);
  MouseShow();
  int col, row;
  ASSERT_TRUE(MousePointerShown(col, row));
  EXPECT_EQ(col, 47);
  EXPECT_EQ(row, 17);
}

}  // namespace

namespace {

// The tick asks for the mouse state on every tick while it sends; a read must
// not make the terminal draw a frame, a change of the pointer must.
TEST(MouseTest, OnlyChangesOfThePointerMakeANewFrame) {
  SimMachine sim;
  sim.SetMousePresent(true);
  MouseReset();
  // Taken after the reset, so that nothing the reset itself changes is counted.
  std::uint64_t before = VideoGeneration();
  std::int16_t x, y, b;
  MouseState(x, y, b);
  MouseButtonDown(2);
  EXPECT_EQ(VideoGeneration(), before);
  MouseShow();
  EXPECT_GT(VideoGeneration(), before);
}

}  // namespace
