// Pattern correction: the triplet walk that shortens runs of two equal units to
// one, the code word of the result and its picture in the CORRECTED window.
#include "rx/correction.h"

#include "platform/console.h"
#include "rx/receive_console.h"

using namespace platform;

namespace {

constexpr int kPatternSize = 32;
constexpr char kMarkGlyph = static_cast<char>(254);
constexpr int kMaxBlanksShown = 4;

// Positions past the pattern read as space.
std::uint8_t UnitAt(const Station& s, int k) { return k <= kPatternSize ? s.UnitPattern[k] : 0; }
std::uint8_t CorrectedAt(const Station& s, int m) { return m <= kPatternSize ? s.CorrectedPattern[m] : 0; }

}  // namespace

std::uint32_t SetBit(std::uint32_t value, std::uint8_t n) { return value | (std::uint32_t{1} << (n & 31)); }
std::uint32_t ClearBit(std::uint32_t value, std::uint8_t n) { return value & ~(std::uint32_t{1} << (n & 31)); }

std::uint32_t CorrectPattern(Station& s) {
  for (int i = 1; i <= kPatternSize; ++i) s.CorrectedPattern[i] = 0;
  int k = 1, j = 1;
  auto copy = [&](std::uint8_t unit) {
    if (j <= kPatternSize) s.CorrectedPattern[j] = unit;
    ++j;
  };
  do {
    std::uint8_t a = UnitAt(s, k), b = UnitAt(s, k + 1), c = UnitAt(s, k + 2);
    if (a == b && b == c) {  // a run of three: kept whole
      copy(a), copy(b), copy(c);
      k += 3;
    } else if (a == c) {  // 0 1 0, 1 0 1: a single unit and the start of the next run
      copy(a), copy(b);
      k += 2;
    } else if (a == b) {  // 0 0 1, 1 1 0: a run of two becomes one
      copy(a);
      k += 2;
    } else {  // 0 1 1, 1 0 0: a single unit before a longer run
      copy(a);
      k += 1;
    }
  } while (k < kPatternSize);

  MakeCurrent(CorrectedWindow);
  GotoXY(s.CorrectedCursorX, s.CorrectedCursorY);
  std::uint32_t code = 0;
  int blanks = 0;
  // Up to j inclusive: the character always shows a trailing gap.
  for (int m = 1; m <= j; ++m) {
    if (CorrectedAt(s, m) == 1) {
      code = SetBit(code, static_cast<std::uint8_t>(m - 1));
      blanks = 0;
      WriteChar(kMarkGlyph);
    } else {
      if (blanks < kMaxBlanksShown) WriteChar(' ');
      ++blanks;
    }
  }
  WriteText("/   ");
  s.CorrectedCursorX = static_cast<std::int16_t>(WhereX());
  s.CorrectedCursorY = static_cast<std::int16_t>(WhereY());
  return code;
}
