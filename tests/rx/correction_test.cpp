// The triplet walk, the code word and the CORRECTED window, pattern by pattern.
#include <gtest/gtest.h>

#include "platform/console.h"
#include "rx/correction.h"
#include "rx/rx_bench.h"

using namespace rx_test;

namespace {

void SetPattern(Station& s, std::string_view units) {
  for (int i = 1; i <= 32; ++i) s.UnitPattern[i] = 0;
  for (std::size_t i = 0; i < units.size(); ++i) s.UnitPattern[i + 1] = units[i] == '1' ? 1 : 0;
}

std::string CorrectedUnits(const Station& s) {
  std::string out;
  for (int i = 1; i <= 32; ++i) out += static_cast<char>('0' + s.CorrectedPattern[i]);
  return out;
}

TEST(CorrectPatternTest, CodeWordAndWindowOfEachPattern) {
  struct Row {
    std::string pattern;    // UnitPattern from position 1, the rest 0
    std::string corrected;  // CorrectedPattern from position 1, the rest 0
    std::uint32_t code;
    std::string shown;  // CORRECTED row 6 from column 4, '#' = 254
  } rows[] = {
      {"1000", "1", 1, "#    /   "},
      {"11000", "1", 1, "#    /   "},
      {"111000", "111", 7, "###    /   "},
      {"10111000", "10111", 29, "# ###    /   "},
      {"110111000", "10111", 29, "# ###    /   "},
      {"1100111000", "10111", 29, "# ###    /   "},
      {"1001000", "101", 5, "# #    /   "},
      {"11100110000", "11101", 23, "### #    /   "},
      {"111010111000", "111010111", 471, "### # ###    /   "},
      {"11011000", "101", 5, "# #    /   "},  // a two-sample mark is a dot wherever it stands
      {Repeat("1110", 8), Repeat("1110", 8), 0x77777777, Repeat("### ", 8) + "/   "},
      {"", "", 0, "    /   "},  // the empty character at start
      // The triplet table, not the run rule, decides patterns the sampler never makes.
      {"11110000", "1111", 15, "####    /   "},
      {"1111100", "1111", 15, "####    /   "},
      {"0110111000", "010111", 58, " # ###    /   "},
      // A mark at the last position a mark can take: bit 30, and one blank before the slash.
      {std::string(30, '0') + "1", std::string(30, '0') + "1", 0x40000000, "    # /   "},
      // The walk steps over leading spaces three at a time, so this pair is read as 0 0 1, 1 1 0.
      {std::string(29, '0') + "11", std::string(28, '0') + "1", 0x10000000, "    # /   "},
  };
  for (const Row& r : rows) {
    RxBench b;
    SetPattern(b.s, r.pattern);
    std::uint32_t code = CorrectPattern(b.s);
    EXPECT_EQ(code, r.code) << r.pattern;
    EXPECT_EQ(CorrectedUnits(b.s), r.corrected + std::string(32 - r.corrected.size(), '0')) << r.pattern;
    std::string shown = Glyphs(r.shown);
    EXPECT_EQ(Readable(b.Shown(6, 4, shown.size() + 1)), Readable(shown + " ")) << r.pattern;
    EXPECT_EQ(b.s.CorrectedCursorX, static_cast<int>(shown.size()) + 1) << r.pattern;
    EXPECT_EQ(b.s.CorrectedCursorY, 1) << r.pattern;
    // Only the CORRECTED window is written; the unit pattern is the sampler's to clear.
    EXPECT_EQ(b.s.UnitPattern[1], r.pattern.empty() ? 0 : r.pattern[0] - '0') << r.pattern;
  }
}

TEST(CorrectPatternTest, CharactersFollowEachOtherAndWrapToTheNextRow) {
  RxBench b;
  platform::SetTextColor(11);
  // "###    /   " is 11 cells; the window is 73 wide.
  for (int i = 0; i < 7; ++i) {
    SetPattern(b.s, "111000");
    CorrectPattern(b.s);
  }
  EXPECT_EQ(Readable(b.Shown(6, 4, 73)), Readable(Glyphs(Repeat("###    /   ", 6) + "###    ")));
  EXPECT_EQ(b.Shown(7, 4, 4), "/   ");
  EXPECT_EQ(b.s.CorrectedCursorX, 5);
  EXPECT_EQ(b.s.CorrectedCursorY, 2);
  EXPECT_EQ(b.sim.Attr(4, 7) & 0x0F, 11);  // in the colour the caller set
  EXPECT_EQ(b.Shown(6, 77, 1), " ");       // the box frame column stays untouched
}

TEST(BitOperationsTest, SetAndClear) {
  struct Row {
    std::uint32_t value;
    std::uint8_t n;
    std::uint32_t set, cleared;
  } rows[] = {
      {0, 0, 1, 0},
      {0x1D, 1, 0x1F, 0x1D},
      {0x1D, 2, 0x1D, 0x19},
      {0x0B, 1, 0x0B, 0x09},  // RTS off in a modem control byte
      {0, 30, 0x40000000, 0},
      {0xFFFFFFFF, 30, 0xFFFFFFFF, 0xBFFFFFFF},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(SetBit(r.value, r.n), r.set) << std::hex << r.value << " bit " << int(r.n);
    EXPECT_EQ(ClearBit(r.value, r.n), r.cleared) << std::hex << r.value << " bit " << int(r.n);
  }
}

}  // namespace
