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

std::uint64_t StepQuietTicks(const Station& s, char c, bool sign, bool ends) {
  std::string_view marks;
  bool found = false;
  if (sign) {
    for (const MarksRow& row : kSigns)
      if (row.c == c) marks = row.marks, found = true;
  } else {
    const Sequence& seq = kSequences[static_cast<unsigned char>(c)];
    marks = seq.marks;
    found = seq.defined;
  }
  if (!found) return 0;
  int n = static_cast<int>(marks.size());
  int letter_gap = n == 0 ? 0 : 2 * n - 1;
  int i = s.ElementIndex;
  std::int64_t e = s.ElementTicks;
  // The character is done on the next tick (a quiet one but where its end
  // matters), the next begins on the one after.
  if (i > letter_gap) return ends ? 0 : 1;
  // A step of count N ends on the tick that finds ElementTicks at N.
  if (i < letter_gap && i % 2 == 0) {
    // A mark: keyed on its first tick, released on its last.
    if (e == 0) return 0;
    std::int64_t count = marks[static_cast<std::size_t>(i / 2)] == '.' ? s.DitTicks : s.DahTicks;
    return count > e ? static_cast<std::uint64_t>(count - e) : 0;
  }
  // A gap: the next mark keys on the tick after it ends. The letter gap's
  // first tick tells the character keyed and passes the echoes behind it, and
  // the tick after it finishes the character: both run on their own moments.
  if (i == letter_gap && e == 0 && n > 0 && ends) return 0;
  std::int64_t count = i == letter_gap ? s.LetterGapTicks : s.GapTicks;
  std::int64_t quiet = count - e + 1;
  if (i == letter_gap && !ends) ++quiet;  // the done tick keys nothing
  return quiet > 0 ? static_cast<std::uint64_t>(quiet) : 0;
}

bool HasSequence(char c) { return kSequences[static_cast<unsigned char>(c)].defined; }

int RunSignSequence(Station& s, char sign) {
  for (const MarksRow& row : kSigns)
    if (row.c == sign) return WalkMarks(s, sign, row.marks) ? 1 : 0;
  return -1;
}
