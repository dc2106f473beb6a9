// Line sampler: classes each sample of the receive line, shows it, collects the
// units of the character and finds the letter and word gaps.
#include "rx/sampler.h"

#include "platform/console.h"
#include "platform/hardware.h"
#include "rx/correction.h"
#include "rx/decoding.h"
#include "rx/receive_console.h"

using namespace platform;

namespace {

constexpr char kMarkGlyph = static_cast<char>(254);
constexpr std::uint8_t kMaxRunUnits = 3;   // a longer run still stores three units
constexpr std::uint8_t kPatternSize = 32;
constexpr std::uint8_t kSynchroWindow = 20;  // entry 20 stays 0 and closes the last run

void RecordSynchroSample(Station& s, std::uint8_t sample) {
  if (s.AutoSynchro && s.SynchroIndex < kSynchroWindow) {
    s.SynchroSamples[s.SynchroIndex] = sample;
    ++s.SynchroIndex;
  }
}

void WriteAtTextCursor(Station& s, std::string_view text) {
  MakeCurrent(TextWindow);
  GotoXY(s.TextCursorX, s.TextCursorY);
  WriteText(text);
  s.TextCursorX = static_cast<std::int16_t>(WhereX());
  s.TextCursorY = static_cast<std::int16_t>(WhereY());
}

void WriteAtInputCursor(Station& s, char glyph) {
  GotoXY(s.InputCursorX, s.InputCursorY);
  WriteChar(glyph);
  s.InputCursorX = static_cast<std::int16_t>(WhereX());
  s.InputCursorY = static_cast<std::int16_t>(WhereY());
}

void EndCharacter(Station& s) {
  SetTextColor(11);
  DecodeCode(CorrectPattern(s), s.DecodedChar);
  WriteAtTextCursor(s, s.DecodedChar.view());
  s.PatternLen = 1;
  for (int i = 1; i <= kPatternSize; ++i) s.UnitPattern[i] = 0;
  s.SpaceUnits = 0;
  s.MarkUnits = 0;
  s.LetterGapSeen = true;
}

void MarkSample(Station& s) {
  // A full pattern ignores marks altogether, so the spaces around them still
  // add up to the gap that ends the character.
  if (s.PatternLen >= kPatternSize) return;
  WriteAtInputCursor(s, kMarkGlyph);
  RecordSynchroSample(s, 1);
  s.SpaceUnits = 0;
  s.LetterGapSeen = false;
  s.SilenceCount = 0;
  s.WordGapSeen = false;
  if (s.MarkUnits < kMaxRunUnits) {
    s.UnitPattern[s.PatternLen] = 1;
    ++s.PatternLen;
    ++s.MarkUnits;
  }
}

void SpaceSample(Station& s) {
  if (s.SilenceCount < s.WordSep) ++s.SilenceCount;
  if (!s.LetterGapSeen) {
    RecordSynchroSample(s, 0);
    s.MarkUnits = 0;
    WriteAtInputCursor(s, ' ');
    if (s.SpaceUnits < kMaxRunUnits) {
      if (s.PatternLen <= kPatternSize) s.UnitPattern[s.PatternLen] = 0;
      ++s.PatternLen;
      ++s.SpaceUnits;
    }
    if (s.SpaceUnits == kMaxRunUnits) EndCharacter(s);
  }
  // The blank takes whatever colour is set: red, or cyan when this sample also
  // ended a character.
  if (s.SilenceCount >= s.WordSep && !s.WordGapSeen) {
    WriteAtTextCursor(s, " ");
    s.SilenceCount = 0;
    s.WordGapSeen = true;
  }
}

}  // namespace

bool TestBit(std::uint32_t value, std::uint8_t n) {
  if (n > 31) return false;
  std::uint32_t mask = std::uint32_t{1} << n;
  return (value & mask) == mask;
}

void SampleLine(Station& s) {
  ReceiveConsoleGuard guard;
  s.SampleTicks = 0;
  MakeCurrent(InputWindow);
  SetTextColor(4);
  if (TestBit(ReadModemStatus(s), s.RxLine)) {
    MarkSample(s);
  } else {
    SpaceSample(s);
  }
}
