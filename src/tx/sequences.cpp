// Element sequences of the sendable characters: one table of marks, walked by
// ElementIndex (even positions key a mark, odd ones are the gaps, the last gap
// is the letter gap, every position past it finishes the character).
#include "tx/sequences.h"

#include <array>
#include <string_view>

#include "tx/wire_delay.h"
#include "tx/keyer.h"

namespace {

struct MarksRow {
  char c;
  std::string_view marks;  // '.' dot, '-' dash; the blank has none
};

constexpr MarksRow kMorse[] = {
    {'A', ".-"},    {'B', "-..."},   {'C', "-.-."},   {'D', "-.."},    {'E', "."},
    {'F', "..-."},  {'G', "--."},    {'H', "...."},   {'I', ".."},     {'J', ".---"},
    {'K', "-.-"},   {'L', ".-.."},   {'M', "--"},     {'N', "-."},     {'O', "---"},
    {'P', ".--."},  {'Q', "--.-"},   {'R', ".-."},    {'S', "..."},    {'T', "-"},
    {'U', "..-"},   {'V', "...-"},   {'W', ".--"},    {'X', "-..-"},   {'Y', "-.--"},
    {'Z', "--.."},  {'1', ".----"},  {'2', "..---"},  {'3', "...--"},  {'4', "....-"},
    {'5', "....."}, {'6', "-...."},  {'7', "--..."},  {'8', "---.."},  {'9', "----."},
    {'0', "-----"}, {'?', "..--.."}, {'=', "-...-"},  {'/', "-..-."},  {' ', ""},
};

// The network keyer's signs, keyed as one character; apart from the table
// above, so that no text typed or read from a file can reach them.
constexpr MarksRow kSigns[] = {
    {'*', ".-.-."}, {'<', "...-.-"}, {'(', "-.--."}, {'!', "...-."}, {'&', ".-..."}, {'>', "-...-.-"},
};

struct Sequence {
  bool defined = false;
  std::string_view marks;
};

// Indexed by character code so that the tick finds a sequence in one lookup.
constexpr std::array<Sequence, 256> kSequences = [] {
  std::array<Sequence, 256> table{};
  for (const MarksRow& row : kMorse) table[static_cast<unsigned char>(row.c)] = {true, row.marks};
  return table;
}();

// One step of Marks; true once every position is past, where the character is done.
bool WalkMarks(Station& s, char c, std::string_view marks) {
  int n = static_cast<int>(marks.size());
  // The blank's only position is its letter gap.
  int letter_gap = n == 0 ? 0 : 2 * n - 1;
  int i = s.ElementIndex;
  if (i == 0 && s.ElementTicks == 0) PassToWire(s, WireBegins);
  if (i < letter_gap) {
    if (i % 2 == 1) {
      GapStep(s);
    } else if (marks[static_cast<std::size_t>(i / 2)] == '.') {
      DotStep(s);
    } else {
      DashStep(s);
    }
  } else if (i == letter_gap) {
    if (s.ElementTicks == 0) CharacterKeyed(s, c);  // its marks are all keyed
    LetterGapStep(s);
  } else {
    return true;
  }
  return false;
}

}  // namespace

bool RunElementSequence(Station& s, char c) {
  const Sequence& seq = kSequences[static_cast<unsigned char>(c)];
  if (!seq.defined) return false;
  if (WalkMarks(s, c, seq.marks)) CharacterDone(s);
  return true;
}

bool HasSequence(char c) { return kSequences[static_cast<unsigned char>(c)].defined; }

int RunSignSequence(Station& s, char sign) {
  for (const MarksRow& row : kSigns)
    if (row.c == sign) return WalkMarks(s, sign, row.marks) ? 1 : 0;
  return -1;
}
