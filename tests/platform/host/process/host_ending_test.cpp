// The end of a run on the host: every key line written 0 and the speaker gate
// off, the host's part of a fatal error before its line, and the text the
// station leaves on its screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/host/process/host_devices.h"
#include "platform/host/process/host_main.h"
#include "platform/machine.h"
#include "platform/sim_machine.h"
#include "platform/video.h"

namespace platform::host {
namespace {

TEST(HostEndingTest, KeyUpWritesZeroToEveryKeyLineAndTurnsTheSpeakerOff) {
  char pattern[] = "/tmp/host_ending_XXXXXX";
  std::string dir = mkdtemp(pattern);
  MachineDescription machine;
  std::string error;
  ASSERT_TRUE(ParseMachineIni("COM1 = record " + dir + "/com1.log\nCOM3 = practice 20\nCOM4 = record " + dir +
                                  "/com4.log\nsound = none",
                              "MACHINE.INI", machine, error))
      << error;
  // The ports must be in the machine's table before they are written, since writes to an unclaimed
  // port are ignored and the logs would stay empty.
  ResetMachine(BiosConfigFor(machine));
  {
    // Lives in a scope of its own, so the devices are destroyed before the logs are read back.
    HostDevices devices;
    ASSERT_TRUE(devices.Build(machine, [] { return 0; }, error)) << error;
    devices.Start();
    PortOut(0x3FC, 0x01);  // COM1 keyed
    PortOut(0x2EC, 0x03);  // COM4 keyed, RTS too
    PortOut(0x61, 0x03);   // speaker on
    // Has to come before Stop. Afterwards no line is attached, and a zero written to the port
    // would no longer reach the record file.
    devices.KeyUpAndSilence();
    EXPECT_EQ(ModemControlValue(1), 0);
    EXPECT_EQ(ModemControlValue(4), 0);
    EXPECT_EQ(PortIn(0x61) & 0x03, 0);
    devices.Stop();
    EXPECT_EQ(AttachedLine(1), nullptr) << "nothing is left attached once stopped";
  }
  auto contents = [&](const char* name) {
    std::ifstream in(dir + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // Two entries and no third: the keyed value, then the release. Stop adds nothing to a port that
  // is already 0. On COM4 the 03 shows that RTS is dropped together with DTR.
  EXPECT_EQ(contents("com1.log"), "0 0 01\n0 0 00\n");
  EXPECT_EQ(contents("com4.log"), "0 0 03\n0 0 00\n");
  // Puts the default machine back, so later tests do not inherit this port table.
  ResetMachine();
  std::string command = "rm -rf '" + dir + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// The two handlers write to stderr because the death test matches that stream. The order of the
// texts there is the order of the calls, and the ^ in the pattern rules out anything printed ahead
// of them.
void StationPart(void*) { std::fputs("station restored; ", stderr); }
void HostPart(void*) { std::fputs("host released; ", stderr); }

TEST(HostEndingDeathTest, AFatalErrorReleasesTheHostAfterTheStationAndBeforeItsLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetEmergencyHandler(StationPart, nullptr);
        SetHostEmergencyHandler(HostPart, nullptr);
        FatalError(kDiskWriteError, "ZELTRIX.CFG");
      },
      ::testing::ExitedWithCode(1), "^station restored; host released; Error 101: ");
}

TEST(HostEndingTest, TheTextLeftOnScreenIsItsRowsDownToTheCursor) {
  struct Row {
    const char* name;
    void (*write)();
    const char* expected;
  } rows[] = {
      {"farewell",
       [] {
         // The line end leaves the cursor on the empty second row, which must not add a blank line
         // to the result.
         WriteText("73 de Vok - QZ9QZ!");
         WriteLineEnd();
       },
       "73 de Vok - QZ9QZ!\n"},
      {"blank rows between are left out, trailing blanks cut",
       [] {
         // The second line end makes row 2 blank, and that row is dropped. Blanks are cut at the
         // end of a row but kept at its start, as "  third" shows.
         WriteText("first   ");
         WriteLineEnd();
         WriteLineEnd();
         WriteText("  third");
       },
       "first\n  third\n"},
      {"nothing below the cursor row",
       [] {
         // Row 20 is written first and the cursor then goes back to row 2, so the text on row 20
         // is still on the screen but lies below the cursor and is left out.
         GotoXY(1, 20);
         WriteText("below");
         GotoXY(1, 2);
         WriteText("above");
       },
       "above\n"},
      {"a full last row",
       [] {
         // 79 characters stop one short of the 80 columns, so the cursor is still on row 25 when
         // the text is taken.
         GotoXY(1, 25);
         WriteText(std::string(79, 'x'));
       },
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"},
      {"an empty screen", [] {}, ""},
  };
  for (const Row& row : rows) {
    // A new machine for each case, or text from the case before would still be on the screen.
    SimMachine sim;
    ConsoleStart();
    row.write();
    EXPECT_EQ(LeftOnScreen(), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace platform::host
