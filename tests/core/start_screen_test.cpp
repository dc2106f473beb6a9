// The whole start-up screen, characters and attributes, against a fixture
// drawn once from the program and checked by eye. With ZELTRIX_WRITE_FIXTURES
// set the test writes the fixture instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/station_harness.h"
#include "platform/sim_machine.h"

using namespace platform;

namespace {

const char kFixture[] = ZELTRIX_TEST_DATA "/core/fixtures/start_screen.txt";

// The glyphs of code page 437 that the main screen uses.
std::string Glyph(std::uint8_t ch) {
  switch (ch) {
    case 0xB3: return "\u2502";
    case 0xBF: return "\u2510";
    case 0xC0: return "\u2514";
    case 0xC4: return "\u2500";
    case 0xD9: return "\u2518";
    case 0xDA: return "\u250C";
    default:
      if (ch >= 0x20 && ch < 0x7F) return std::string(1, static_cast<char>(ch));
      return "<" + std::to_string(ch) + ">";  // shows up as a difference
  }
}

// 25 rows of characters, then 25 rows of attributes as one hex digit a cell.
std::vector<std::string> Picture(const SimMachine& sim) {
  std::vector<std::string> rows;
  for (int y = 1; y <= 25; ++y) {
    std::string row;
    for (int x = 1; x <= 80; ++x) row += Glyph(sim.Char(x, y));
    rows.push_back(row);
  }
  for (int y = 1; y <= 25; ++y) {
    std::string row;
    for (int x = 1; x <= 80; ++x) {
      std::uint8_t a = sim.Attr(x, y);
      row += a < 16 ? "0123456789ABCDEF"[a] : '?';  // a background or blink would show as ?
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(StartScreenTest, MatchesTheFixture) {
  SimMachine sim;  // no ZELTRIX.CFG, no .BUF or .MAC files
  Station s;
  harness::StartStation(sim, s);
  std::vector<std::string> picture = Picture(sim);

  if (std::getenv("ZELTRIX_WRITE_FIXTURES")) {
    std::ofstream out(kFixture, std::ios::binary);
    for (const std::string& row : picture) out << row << '\n';
    GTEST_SKIP() << "fixture written to " << kFixture;
  }

  std::ifstream in(kFixture, std::ios::binary);
  ASSERT_TRUE(in) << kFixture;
  std::vector<std::string> fixture;
  for (std::string row; std::getline(in, row);) fixture.push_back(row);
  ASSERT_EQ(fixture.size(), 50u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(picture[i], fixture[i]) << "characters of row " << i + 1;
  for (int i = 25; i < 50; ++i) EXPECT_EQ(picture[i], fixture[i]) << "attributes of row " << i - 24;
}

}  // namespace
