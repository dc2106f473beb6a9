// The correspondent dialog (his call, report and name, which become macro
// slots 1..3) and the one-line field editor it uses.
#include "files/correspondent.h"

#include "files/macros.h"
#include "platform/console.h"
#include "ui/popups.h"

using namespace platform;

namespace {

// CorrespondentDialog has EditField change the current field's text in place, then NextField turns
// the editor's result into the next field or Finished. The text stays in the station, but only
// Confirm copies it to the macro slots, so Esc leaves the slots alone without undoing the typing.
// The station is idle meanwhile and goes back to receive mode afterwards.
constexpr char kEnter = 13, kEsc = 27, kBackspace = 8;
constexpr char kScanUp = 0x48, kScanDown = 0x50, kScanDel = 0x53;

// The values 1..3 are also the popup rows and the indexes into kFields and s.Correspondent, so
// these orders must stay the same.
enum Field { CallField = 1, RstField = 2, NameField = 3, Finished = 0 };

struct FieldRow {
  const char* label;
  int limit;
};
constexpr FieldRow kFields[4] = {{"", 0}, {"HIS CALL :  ", 11}, {"HIS RST  :  ", 3}, {"HIS NAME :  ", 11}};
constexpr int kTextColumn = 15;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool Typeable(char c) {
  return c == ' ' || c == '!' || c == '%' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

void WriteBlanks(int n) {
  for (int i = 0; i < n; ++i) WriteChar(' ');
}

// Only Enter in the name field (or the name typed full) confirms; an empty
// field keeps its slot.
void Confirm(Station& s) {
  for (int i = 1; i <= 3; ++i)
    if (!s.Correspondent[i].empty()) s.MacroSlots[i] = s.Correspondent[i];
}

Field NextField(Station& s, Field field, std::uint8_t result) {
  if (result == FieldEscape) return Finished;
  switch (field) {
    case CallField:
      return result == FieldUp ? NameField : RstField;
    case RstField:
      if (result == FieldUp) return CallField;
      // A report typed full also arrives as FieldEnter, but then it is not empty; Down leaves an
      // empty report without the default.
      if (result == FieldEnter && s.Correspondent[RstField].empty()) s.Correspondent[RstField] = "599";
      return NameField;
    case NameField:
      if (result == FieldUp) return RstField;
      if (result == FieldDown) return CallField;
      Confirm(s);
      return Finished;
    default:
      return Finished;
  }
}

}  // namespace

void EditField(std::uint8_t x, std::uint8_t y, int max_len, PString<12>& text, std::uint8_t& result) {
  // Stands unless Esc or an arrow changes it, so a field reaching max_len ends like Enter. The
  // length is tested after a key: on 599 with limit 3, Backspace leaves 59 and editing goes on,
  // while a letter is not added and ends it.
  result = FieldEnter;
  GotoXY(x, y);
  WriteText(text.view());
  char c;
  do {
    c = Upper(ReadKey());
    if (c == kEnter) {
      result = FieldEnter;
    } else if (c == kEsc) {
      result = FieldEscape;
    } else if (c == kBackspace) {
      if (!text.empty()) {
        text.Delete(text.size(), 1);
        GotoXY(x, y);
        WriteBlanks(max_len);
        GotoXY(x, y);
        WriteText(text.view());
      }
    } else if (Typeable(c)) {
      if (static_cast<int>(text.size()) < max_len) {
        text.Append(c);
        WriteChar(c);
      }
    } else if (c == 0) {
      // Scan codes are compared only after a 0, since 0x48, 0x50 and 0x53 are also the letters H,
      // P and S.
      c = ReadKey();
      if (c == kScanUp) {
        result = FieldUp;
      } else if (c == kScanDown) {
        result = FieldDown;
      } else if (c == kScanDel) {
        text.clear();
        GotoXY(x, y);
        WriteBlanks(max_len);
        GotoXY(x, y);
      }
    }
  } while (c != kEnter && result != FieldUp && result != FieldDown && result != FieldEscape &&
           static_cast<int>(text.size()) != max_len);
}

void CorrespondentDialog(Station& s) {
  SetMode(s, ModeIdle);
  OpenPopup(50, 15, 79, 19, " NEW CORRESPONDENT ", 12, 14);
  CursorShow();
  ClearWindow();
  for (int row = CallField; row <= NameField; ++row) {
    GotoXY(3, row);
    WriteText(kFields[row].label);
  }
  Field field = CallField;
  while (field != Finished) {
    std::uint8_t result;
    EditField(kTextColumn, static_cast<std::uint8_t>(field), kFields[field].limit, s.Correspondent[field], result);
    field = NextField(s, field, result);
  }
  CursorHide();
  ClosePopup();

  SetWindow(62, 16, 78, 18);
  // Thirteen blanks from column 4 end in column 16 of this 17-column window; filling column 17
  // would wrap, and on row 3 scroll the list.
  for (int r = 1; r <= 3; ++r) {
    GotoXY(4, r);
    WriteBlanks(13);
    GotoXY(4, r);
    WriteText(s.MacroSlots[r].view());
  }
  DrawMacroBar(s, true);
  SetMode(s, ModeReceive);
}
