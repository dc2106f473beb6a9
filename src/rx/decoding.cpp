// Morse decoding: the low half of a code word picks the text, and six longer
// characters are told apart by the whole word.
#include "rx/decoding.h"

#include <string_view>

namespace {

struct LowRow {
  std::uint16_t low;
  std::string_view text;
};

// Procedural signs read as a blank and their letters, so they stand apart in
// running text; 251 is the sign of understanding.
constexpr LowRow kLowRows[] = {
    {0x0001, "E"},   {0x0005, "I"},   {0x0007, "T"},   {0x0015, "S"},    {0x0017, "N"},
    {0x001D, "A"},   {0x0055, "H"},   {0x0057, "D"},   {0x005D, "R"},    {0x0075, "U"},
    {0x0077, "M"},   {0x0155, "5"},   {0x0157, "B"},   {0x015D, "L"},    {0x0175, "F"},
    {0x0177, "G"},   {0x01D5, "V"},   {0x01D7, "K"},   {0x01DD, "W"},    {0x0557, "6"},
    {0x055D, " AS"}, {0x0577, "Z"},   {0x05D5, " \xFB"}, {0x05D7, "C"},  {0x05DD, "P"},
    {0x0755, "4"},   {0x0757, "X"},   {0x0777, "O"},   {0x1577, "7"},    {0x1757, "/"},
    {0x175D, " AR"}, {0x1D57, " = "}, {0x1D77, "Q"},   {0x1DD5, "3"},    {0x1DD7, "Y"},
    {0x1DDD, "J"},   {0x5775, "?"},   {0x5777, "8"},   {0x5DD7, " KN"},  {0x7557, " - "},
    {0x75D5, " SK"}, {0x7775, "2"},   {0x7777, "9"},
};

struct FullRow {
  std::uint32_t code;
  std::string_view text;
};

// Characters longer than 16 units; their low half alone is ambiguous or unknown.
constexpr FullRow kFullRows[] = {
    {0x00077777, "0"}, {0x0001DDDD, "1"},  {0x00017777, "9"},
    {0x00077577, ","}, {0x00075D57, " BK"}, {0x0001D75D, "."},
};

constexpr std::string_view kUnknown = "\xB0";  // light shade: no character matches

}  // namespace

void DecodeCode(std::uint32_t code, PString<3>& text) {
  std::uint16_t low = static_cast<std::uint16_t>(code & 0xFFFF);
  if (low == 0) {
    text.clear();
  } else {
    text = kUnknown;
    for (const LowRow& row : kLowRows)
      if (row.low == low) {
        text = row.text;
        break;
      }
  }
  for (const FullRow& row : kFullRows)
    if (row.code == code) {
      text = row.text;
      break;
    }
}
