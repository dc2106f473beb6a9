// Start-up lists the file menus' files and draws both bars before the tick runs.
#include <gtest/gtest.h>

#include "core/startup.h"
#include "core/station.h"
#include "platform/sim_machine.h"

using namespace platform;

namespace {

TEST(StartUpFilesTest, ScansTheDirectoryAndDrawsBothBarsEmpty) {
  SimMachine sim;
  sim.WriteFile("B.BUF", "!1\r\nCQ");
  sim.WriteFile("A.BUF", "");
  sim.WriteFile("DAILY.MAC", "5NN");
  sim.Key(' ');  // for the help popup, which any key closes
  Station s;
  StartUp(s);
  EXPECT_EQ(s.BufferFileCount, 2);
  EXPECT_EQ(s.BufferFiles[1].str(), "A.BUF");
  EXPECT_EQ(s.BufferFiles[2].str(), "B.BUF");
  EXPECT_EQ(s.MacroFileCount, 1);
  EXPECT_EQ(s.MacroFiles[1].str(), "DAILY.MAC");
  EXPECT_EQ(s.BufferCount, 0);
  EXPECT_TRUE(s.Buffers[1].empty()) << "nothing is loaded without a configuration file";
  EXPECT_EQ(sim.Text(22, 1, 48), " 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F ");
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(sim.Attr(3 * i - 1, 22) & 0x0F, 8) << "slot " << i;
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(sim.Text(20, 6 * i - 3, 6 * i - 2), "F" + std::to_string(i)) << "box " << i;
    EXPECT_EQ(sim.Attr(6 * i - 5, 19) & 0x0F, 8) << "box " << i;
  }
}

}  // namespace
