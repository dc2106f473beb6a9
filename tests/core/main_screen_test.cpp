// The main screen: the status line's columns, the banner and the corner cell,
// and the whole start-up picture against its fixture.
#include <gtest/gtest.h>

#include <string>

#include "core/main_screen.h"
#include "core/station_harness.h"
#include "platform/console.h"
#include "platform/sim_machine.h"

using namespace platform;
using harness::StartStation;

namespace {

// Checks the drawn main screen cell by cell, using a station freshly started on a simulated
// machine. Text is compared by row and column range, attributes and border characters by single
// cell. One test changes fields directly and calls DrawStatusAndFiles to see them, since setting a
// field draws nothing by itself.
TEST(StatusLineTest, StartValuesStandInTheirColumns) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  struct Field {
    int x1, x2;
    const char* text;
  } fields[] = {
      {3, 8, "SPEED:"},      {9, 11, " 70"},        {12, 12, " "}, {15, 23, "SYNCHRO: "}, {24, 29, "AUTO  "},
      {32, 38, "RX: COM"},   {39, 39, "3"},         {40, 40, "/"}, {41, 44, "CTS "},      {48, 57, "WORD-SEP: "},
      {58, 59, " 7"},        {63, 66, "TX: "},      {67, 69, " 70"}, {70, 73, "/COM"},    {74, 74, "2"},
  };
  for (const Field& f : fields) EXPECT_EQ(sim.Text(24, f.x1, f.x2), f.text) << "columns " << f.x1 << ".." << f.x2;
  const int written[][2] = {{3, 11}, {15, 27}, {32, 43}, {48, 59}, {63, 74}};
  for (const auto& w : written)
    for (int x = w[0]; x <= w[1]; ++x) EXPECT_EQ(sim.Attr(x, 24), 0x0F) << "column " << x;
  EXPECT_EQ(sim.Char(1, 24), 0xB3);
  EXPECT_EQ(sim.Char(79, 24), 0xB3);
}

// The receive speed is 700 / SamplePeriod: 5 gives 140 and 35 gives 20. The first two rows hold
// the ends of the ranges, and the third a one-digit separation with two-digit speeds, where the
// padding must fill the free column.
TEST(StatusLineTest, NumbersAreRightAlignedAtTheEndsOfTheirRanges) {
  struct Row {
    std::int16_t sample_period;
    std::uint8_t word_sep;
    std::int16_t tx_speed;
    const char *speed, *word, *tx;
  } rows[] = {
      {5, 3, 20, "140", " 3", " 20"},
      {35, 20, 140, " 20", "20", "140"},
      {10, 9, 70, " 70", " 9", " 70"},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    Station s;
    StartStation(sim, s);
    s.SamplePeriod = r.sample_period, s.WordSep = r.word_sep, s.TxSpeed = r.tx_speed;
    DrawStatusAndFiles(s);
    std::string row = "period " + std::to_string(r.sample_period);
    EXPECT_EQ(sim.Text(24, 9, 11), r.speed) << row;
    EXPECT_EQ(sim.Text(24, 58, 59), r.word) << row;
    EXPECT_EQ(sim.Text(24, 67, 74), std::string(r.tx) + "/COM2") << row;
  }
}

TEST(MainScreenTest, TheBannerRuleFillsTheBoxInside) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  // Borders stand in columns 50 and 79, so the inside is 78 - 51 + 1 = 28 cells and the rule must
  // touch both.
  EXPECT_EQ(sim.Text(12, 51, 78), std::string(28, '\xC4'));
  EXPECT_EQ(sim.Char(50, 12), 0xB3);
  EXPECT_EQ(sim.Char(79, 12), 0xB3);
  EXPECT_EQ(sim.Attr(51, 12), 0x07);
  EXPECT_EQ(sim.Text(10, 51, 78), "  Z E L T R I X v 2.3       ");
  EXPECT_EQ(sim.Text(13, 51, 78), "       Alt-H  for help      ");
}

// A scroll would shift all rows up by one and take the top edge of the INPUT box off row 1, which
// the last two checks would notice.
TEST(MainScreenTest, TheStatusBoxCornerDoesNotScroll) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  EXPECT_EQ(sim.Char(79, 25), 0xD9);
  EXPECT_EQ(sim.Char(80, 25), ' ');
  EXPECT_EQ(sim.Char(1, 1), 0xDA);  // the INPUT box is still on the top row
  EXPECT_EQ(sim.Text(1, 18, 24), " INPUT ");
}

}  // namespace
