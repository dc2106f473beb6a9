// Decoding of code words: every character of the table, written as Morse, and
// the code words that only the low half or only the whole word decides.
#include <gtest/gtest.h>

#include "rx/decoding.h"
#include "rx/rx_bench.h"

using namespace rx_test;

namespace {

// The code word of a Morse text: a dot one 1 bit, a dash three, one 0 between.
std::uint32_t CodeOf(std::string_view morse) {
  // The first element takes the lowest bits. For ".-" the dot sets bit 0, bit 1 stays 0 and the
  // dash sets bits 2 to 4, giving 0x1D.
  std::uint32_t code = 0;
  int bit = 0;
  for (char c : morse) {
    int units = c == '-' ? 3 : 1;
    for (int i = 0; i < units; ++i) code |= std::uint32_t{1} << bit++;
    // Leaves the 0 between elements. The shift above needs bit below 32; the longest characters in
    // the table, such as "-----", take 19.
    ++bit;
  }
  return code;
}

// Four dashes and "----." both read as 9: the first is 0x7777, the second 0x17777, while a fifth
// dash makes 0x77777, which is 0.
TEST(DecodeCodeTest, EveryCharacterOfTheTable) {
  struct Row {
    const char* morse;
    const char* text;
  } rows[] = {
      {".", "E"},       {"..", "I"},       {"-", "T"},        {"...", "S"},      {"-.", "N"},
      {".-", "A"},      {"....", "H"},     {"-..", "D"},      {".-.", "R"},      {"..-", "U"},
      {"--", "M"},      {".....", "5"},    {"-...", "B"},     {".-..", "L"},     {"..-.", "F"},
      {"--.", "G"},     {"...-", "V"},     {"-.-", "K"},      {".--", "W"},      {"-....", "6"},
      {".-...", " AS"}, {"--..", "Z"},     {"...-.", " \xFB"}, {"-.-.", "C"},    {".--.", "P"},
      {"....-", "4"},   {"-..-", "X"},     {"---", "O"},      {"--...", "7"},    {"-..-.", "/"},
      {".-.-.", " AR"}, {"-...-", " = "},  {"--.-", "Q"},     {"...--", "3"},    {"-.--", "Y"},
      {".---", "J"},    {"..--..", "?"},   {"---..", "8"},    {"-.--.", " KN"},  {"-....-", " - "},
      {"...-.-", " SK"}, {"..---", "2"},   {"----", "9"},
      // Longer than 16 units: only the whole word tells them.
      {"-----", "0"},   {".----", "1"},    {"----.", "9"},    {"--..--", ","},   {"-...-.-", " BK"},
      {".-.-.-", "."},
  };
  for (const Row& r : rows) {
    // Starting from "old" shows that the result replaces what the string held, also where it is
    // empty.
    PString<3> text(std::string_view("old"));
    DecodeCode(CodeOf(r.morse), text);
    EXPECT_EQ(Readable(text.view()), Readable(r.text)) << r.morse << " = 0x" << std::hex << CodeOf(r.morse);
  }
}

// A character of up to 16 units is known by its low half, so more bits above it change nothing:
// 0x7775 is 2, and so is 0x17775. Longer ones need the high half too: ".----" is 0x1DDDD, so
// 0xDDDD with 0 or 2 above it is unknown.
TEST(DecodeCodeTest, CodeWordsDecidedByOneHalf) {
  // Shown for a code word that matches no character; a word whose low half is 0 gives an empty
  // text instead.
  constexpr const char* kUnknown = "\xB0";
  struct Row {
    std::uint32_t code;
    const char* text;
    const char* why;
  } rows[] = {
      {0, "", "no element"},
      {0x0775, kUnknown, "..-- is no character"},
      {0x00005D57, kUnknown, "BK without its last dash"},
      {0x0000DDDD, kUnknown, "the low half of .---- alone"},
      {0x0002DDDD, kUnknown, "the low half of .---- with another high half"},
      {0x00007777, "9", "four dashes"},
      {0x77777777, "9", "eight dashes: the low half is four dashes"},
      {0x00037777, "9", "four dashes and more, high half neither 1 nor 7"},
      {0x00017775, "2", "..--- and a further dot"},
      {0x00015775, "?", "..--.. and a further dot"},
      {0x001D5DD7, " KN", "-.--. and more"},
      {0x00070000, "", "a high half alone"},
  };
  for (const Row& r : rows) {
    PString<3> text(std::string_view("old"));
    DecodeCode(r.code, text);
    EXPECT_EQ(Readable(text.view()), Readable(r.text)) << std::hex << "0x" << r.code << ": " << r.why;
  }
}

}  // namespace
