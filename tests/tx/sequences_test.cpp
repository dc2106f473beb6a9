// Every sendable character keyed and read back as Morse, with its length;
// the blank, lower case, and characters that have no sequence.
#include <gtest/gtest.h>

#include <string>

#include "tx_bench.h"

using namespace platform;

namespace {

struct MorseRow {
  char c;
  const char* marks;
};
// International Morse code.
constexpr MorseRow kInternational[] = {
    {'A', ".-"},    {'B', "-..."},   {'C', "-.-."},  {'D', "-.."},   {'E', "."},     {'F', "..-."},
    {'G', "--."},   {'H', "...."},   {'I', ".."},    {'J', ".---"},  {'K', "-.-"},   {'L', ".-.."},
    {'M', "--"},    {'N', "-."},     {'O', "---"},   {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},
    {'S', "..."},   {'T', "-"},      {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},
    {'Y', "-.--"},  {'Z', "--.."},   {'1', ".----"}, {'2', "..---"}, {'3', "...--"}, {'4', "....-"},
    {'5', "....."}, {'6', "-...."},  {'7', "--..."}, {'8', "---.."}, {'9', "----."}, {'0', "-----"},
    {'?', "..--.."}, {'=', "-...-"}, {'/', "-..-."},
};

// d dots and h dashes: each mark its count + 1, the gaps between them G + 1,
// the letter gap L + 1, and one tick to finish.
std::uint64_t CharacterTicks(const std::string& marks, const Station& s) {
  std::uint64_t t = 0;
  for (char m : marks) t += (m == '.' ? s.DitTicks : s.DahTicks) + 1u;
  return t + (marks.size() - 1) * (s.GapTicks + 1u) + s.LetterGapTicks + 1u + 1u;
}

TEST(SequenceTest, EveryCharacterKeysItsInternationalMorseInItsTime) {
  for (const MorseRow& r : kInternational) {
    std::string text(1, r.c);
    if (r.c >= 'A' && r.c <= 'Z') text += static_cast<char>(r.c - 'A' + 'a');  // sent as upper case
    for (char c : text) {
      TxBench b;
      b.s.TxQueue = std::string(1, c);
      EXPECT_EQ(b.Drain(), CharacterTicks(r.marks, b.s)) << "'" << c << "'";
      EXPECT_EQ(Marks(b.Line(), b.s), r.marks) << "'" << c << "'";
      EXPECT_EQ(b.Line().back().value, 0) << "'" << c << "'";
    }
  }
}

TEST(SequenceTest, CharactersFollowEachOtherWithTheirLetterGaps) {
  TxBench b;
  b.s.TxQueue = "CQ DE QZ9QZ?";
  b.Drain();
  EXPECT_EQ(Marks(b.Line(), b.s), "-.-. --.- / -.. . / --.- --.. ----. --.- --.. ..--..");
}

TEST(SequenceTest, BlanksKeyNothingAndLastTheLetterGapPlusTwo) {
  for (std::string text : {" ", "  "}) {
    TxBench b;
    b.s.TxQueue = text;
    EXPECT_EQ(b.Drain(), text.size() * (b.s.LetterGapTicks + 2u)) << text.size() << " blanks";
    EXPECT_TRUE(b.Line().empty()) << text.size() << " blanks";
  }
}

// No sequence: removed in one tick without keying and without a gap of its own.
TEST(SequenceTest, ACharacterWithoutASequenceTakesOneTick) {
  for (char c : {'.', ',', '-', ':', '(', '*', '\x7F', '\xC4', '\xFF'}) {
    TxBench b;
    b.s.TxQueue = std::string(1, c);
    EXPECT_EQ(b.Drain(), 1u) << static_cast<int>(static_cast<unsigned char>(c));
    EXPECT_TRUE(b.Line().empty()) << static_cast<int>(static_cast<unsigned char>(c));

    TxBench between;
    between.s.TxQueue = std::string("E") + c + "E";
    between.Drain();
    EXPECT_EQ(Runs(between.Line()), (std::vector<std::uint64_t>{14, 42 + 3 + 1, 14}))
        << static_cast<int>(static_cast<unsigned char>(c));
  }
}

}  // namespace
