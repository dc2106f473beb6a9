// The line sampler driven sample by sample: what the INPUT and TEXT windows
// show, the units it keeps, the samples it records for the synchro.
#include <gtest/gtest.h>

#include "rx/rx_bench.h"
#include "rx/sampler.h"

using namespace rx_test;

namespace {

// Window column 1 is screen column 4, and a cursor field is one more than the cells written, so
// TextCursorX is 2 after "A". Three space units end a character and WordSep units add the word
// blank: 3 + 4 spaces at WordSep 7 give "A E". INPUT shows the first three spaces but not the four
// after them.
TEST(SampleLineTest, WindowsAfterASampleSequence) {
  // Eight dashes with their gaps make 4 * 8 = 32 units, which fills UnitPattern. The gap unit
  // after the eighth dash stays counted through the ignored marks, so five more spaces make 6 and
  // stay below WordSep 7, while six more reach it.
  const std::string full = Repeat("1110", 8) + "111";  // the ninth dash finds the pattern full
  struct Row {
    const char* what;
    std::string samples;
    int word_sep;
    std::string input;      // INPUT row 2 from column 4, '#' = 254
    std::string text;       // TEXT row 10 from column 4
    std::string text_colours;
    int text_cursor_x;
    std::string corrected;  // CORRECTED row 6 from column 4
  } rows[] = {
      {"A", "10111000", 7, "# ###   ", "A", "B", 2, "# ###    /   "},
      {"two-sample dot, five-sample dash", "110011111000", 7, "##  #####   ", "A", "B", 2, "# ###    /   "},
      {"ten-sample T", "1111111111000", 7, "##########   ", "T", "B", 2, "###    /   "},
      {"A E across a word gap", "10111000" "0000" "1000", 7, "# ###   #   ", "A E", "B4B", 4,
       "# ###    /   #    /   "},
      {"word gap on the letter end", "1000", 3, "#   ", "E ", "BB", 3, "#    /   "},
      {"full pattern", full + "00000", 7, Repeat("### ", 8) + "  ", "9", "B", 2, Repeat("### ", 8) + "/   "},
      {"full pattern, word gap counted from the eighth dash", full + "000000", 7, Repeat("### ", 8) + "  ", "9 ",
       "B4", 3, Repeat("### ", 8) + "/   "},
      {"empty character at start", "000", 7, "   ", "", "", 1, "    /   "},
      {"word gap after the empty character", "0000000", 7, "   ", " ", "4", 2, "    /   "},
  };
  for (const Row& r : rows) {
    RxBench b;
    // At WordSep 3 the word gap falls on the sample that ends the letter, so that one sample
    // writes both "E" and the blank.
    b.s.WordSep = static_cast<std::uint8_t>(r.word_sep);
    b.Feed(r.samples);
    std::string input = Glyphs(r.input), corrected = Glyphs(r.corrected);
    EXPECT_EQ(Readable(b.Shown(2, 4, input.size())), Readable(input)) << r.what;
    // Shown cells are red; the next one was never written.
    EXPECT_EQ(b.Colours(2, 4, input.size() + 1), std::string(input.size(), '4') + "7") << r.what;
    // The extra cell catches a letter too many. An extra blank looks like an empty cell here and
    // is caught by TextCursorX below.
    EXPECT_EQ(b.Shown(10, 4, r.text.size() + 1), r.text + " ") << r.what;
    EXPECT_EQ(b.Colours(10, 4, r.text.size()), r.text_colours) << r.what;
    EXPECT_EQ(b.s.TextCursorX, r.text_cursor_x) << r.what;
    EXPECT_EQ(Readable(b.Shown(6, 4, corrected.size())), Readable(corrected)) << r.what;
    EXPECT_EQ(b.s.CorrectedCursorX, static_cast<int>(corrected.size()) + 1) << r.what;
  }
}

// No row has three spaces in a row, so the character stays open. A mark run is kept up to three
// units: 11001111100 is stored as 110011100, nine units, which puts PatternLen at 10, the next
// position.
TEST(SampleLineTest, UnitsKeptOfTheCharacterInProgress) {
  const std::string eight_dashes = Repeat("1110", 8);
  struct Row {
    std::string samples;
    std::string pattern;  // UnitPattern from position 1; the rest must be 0
    int pattern_len, mark_units, space_units;
  } rows[] = {
      {"11001111100", "110011100", 10, 0, 2},
      {"1111111111", "111", 4, 3, 0},
      {"10111", "10111", 6, 3, 0},
      {"1011", "1011", 5, 2, 0},
      {eight_dashes + "111", eight_dashes, 33, 0, 1},   // marks ignored, the gap unit still counts
      {eight_dashes + "1110", eight_dashes, 34, 0, 2},  // a space past position 32 is counted, not stored
  };
  for (const Row& r : rows) {
    RxBench b;
    b.Feed(r.samples);
    std::string pattern;
    for (int i = 1; i <= 32; ++i) pattern += static_cast<char>('0' + b.s.UnitPattern[i]);
    EXPECT_EQ(pattern, r.pattern + std::string(32 - r.pattern.size(), '0')) << r.samples;
    EXPECT_EQ(b.s.PatternLen, r.pattern_len) << r.samples;
    EXPECT_EQ(b.s.MarkUnits, r.mark_units) << r.samples;
    EXPECT_EQ(b.s.SpaceUnits, r.space_units) << r.samples;
    EXPECT_FALSE(b.s.LetterGapSeen) << r.samples;
  }
}

// Feed calls SampleLine without a timer tick, so the synchro does not evaluate and clear a full
// window. SynchroIndex is the next entry to fill, hence 20 after 19 recorded samples.
TEST(SampleLineTest, SamplesRecordedForTheSynchro) {
  struct Row {
    std::string samples;
    bool auto_synchro;
    std::string recorded;  // SynchroSamples from entry 1
    int index;
  } rows[] = {
      {"10111000", true, "10111000", 9},
      {"10111000" "0000" "1", true, "101110001", 10},  // spaces between characters are not recorded
      {std::string(21, '1'), true, std::string(19, '1'), 20},  // entry 20 is never filled
      {Repeat("1110", 8) + "1110", true, Repeat("1110", 8).substr(0, 19), 20},
      {"10111000", false, "", 1},
  };
  for (const Row& r : rows) {
    RxBench b;
    b.s.AutoSynchro = r.auto_synchro;
    b.Feed(r.samples);
    std::string recorded;
    for (int i = 1; i < b.s.SynchroIndex; ++i) recorded += static_cast<char>('0' + b.s.SynchroSamples[i]);
    EXPECT_EQ(recorded, r.recorded) << r.samples;
    EXPECT_EQ(b.s.SynchroIndex, r.index) << r.samples;
    // Entry 20 has to stay 0 even when the window is full, because it closes a mark run that lasts
    // through entry 19.
    for (int i = b.s.SynchroIndex; i <= 32; ++i) EXPECT_EQ(b.s.SynchroSamples[i], 0) << r.samples << " entry " << i;
  }
}

TEST(SampleLineTest, ReadsTheChosenLineOfTheChosenPort) {
  struct Row {
    std::uint16_t port;
    std::uint8_t line;
    std::uint8_t msr;
    bool mark;
  } rows[] = {
      {0x3EE, 4, platform::kMsrCts, true},  {0x3EE, 5, platform::kMsrCts, false},
      {0x3EE, 5, platform::kMsrDsr, true},  {0x3EE, 6, platform::kMsrRi, true},
      {0x3EE, 7, platform::kMsrDcd, true},  {0x3EE, 7, 0x70, false},
      {0x2FE, 4, platform::kMsrCts, false},  // COM2 has no line attached: reads 0
  };
  for (const Row& r : rows) {
    RxBench b;
    b.s.RxPort = r.port;
    b.s.RxLine = r.line;
    // Set directly because SetMark can raise only CTS.
    b.msr = r.msr;
    SampleLine(b.s);
    EXPECT_EQ(b.s.UnitPattern[1], r.mark ? 1 : 0) << std::hex << "port " << r.port << " line " << int(r.line)
                                                  << " msr " << int(r.msr);
    EXPECT_EQ(b.s.SampleTicks, 0);
  }
}

TEST(SampleLineTest, TheTextWindowContinuesAtItsCursorAfterTheDelKey) {
  RxBench b;
  b.Feed("10111000");
  // The sampler resumes from these station fields. Window row 3 is screen row 12, so "E" lands
  // there and "A" stays on row 10.
  b.s.TextCursorX = 1, b.s.TextCursorY = 3;  // as the Del key leaves it, here on another row
  b.Feed("1000");
  EXPECT_EQ(b.Shown(12, 4, 2), "E ");
  EXPECT_EQ(b.Shown(10, 4, 2), "A ");
}

// 0xEF and 0x7F have only the tested bit of the low byte clear, so a test of the wrong bit fails.
TEST(TestBitTest, TrueOnlyWhenTheBitIsSet) {
  struct Row {
    std::uint32_t value;
    std::uint8_t n;
    bool set;
  } rows[] = {{0x10, 4, true}, {0xEF, 4, false}, {0x80, 7, true}, {0x7F, 7, false},
              {0x80000000u, 31, true}, {1, 0, true}, {0, 0, false}};
  for (const Row& r : rows) EXPECT_EQ(TestBit(r.value, r.n), r.set) << std::hex << r.value << " bit " << int(r.n);
}

}  // namespace
