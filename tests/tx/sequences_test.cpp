// Every sendable character keyed and read back as Morse, with its length;
// the blank, lower case, and characters that have no sequence.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/international_morse.h"
#include "tx_bench.h"

using namespace platform;

namespace {

// Every character with a sequence.
constexpr std::string_view kSendable = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890?=/";

// d dots and h dashes: each mark its count + 1, the gaps between them G + 1,
// the letter gap L + 1, and one tick to finish.
std::uint64_t CharacterTicks(const std::string& marks, const Station& s) {
  std::uint64_t t = 0;
  for (char m : marks) t += (m == '.' ? s.DitTicks : s.DahTicks) + 1u;
  return t + (marks.size() - 1) * (s.GapTicks + 1u) + s.LetterGapTicks + 1u + 1u;
}

TEST(SequenceTest, EveryCharacterKeysItsInternationalMorseInItsTime) {
  for (char sendable : kSendable) {
    const std::string marks = InternationalMorse(std::string_view(&sendable, 1));
    std::string text(1, sendable);
    if (sendable >= 'A' && sendable <= 'Z') text += static_cast<char>(sendable - 'A' + 'a');  // sent as upper case
    for (char c : text) {
      TxBench b;
      b.s.TxQueue = std::string(1, c);
      EXPECT_EQ(b.Drain(), CharacterTicks(marks, b.s)) << "'" << c << "'";
      EXPECT_EQ(Marks(b.Line(), b.s), marks) << "'" << c << "'";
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
