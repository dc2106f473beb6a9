// The lists of buffer and macro files made at start-up, and the Alt-B / Alt-M
// menus that load the file picked from them.
#include "files/file_menus.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/main_screen.h"
#include "files/buffers.h"
#include "files/macros.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "ui/pick_menu.h"
#include "ui/popups.h"

using namespace platform;

namespace {

constexpr int kMaxFiles = 20;
constexpr char kHotKeys[] = "ABCDEFGHIJKLMNOPQRST";
static_assert(sizeof kHotKeys - 1 == kMaxFiles);

// The two menus are one operation on two sets of fields.
struct FileMenuFields {
  PString<12>* files;  // indexed 1..20
  std::uint8_t& count;
  std::uint8_t& choice;
  PString<12>& file_name;
  FileLoad (*load)(Station&, std::string_view);
  std::string_view title;
  std::string_view empty_message;
  const ScreenWindow& name_field;
};

FileMenuFields BufferMenuFields(Station& s) {
  return {s.BufferFiles, s.BufferFileCount, s.BufferFileChoice, s.BufferFileName, LoadBufferFile,
          " BUFFER FILES ", "No buffer file available", BufferNameField};
}

FileMenuFields MacroMenuFields(Station& s) {
  return {s.MacroFiles, s.MacroFileCount, s.MacroFileChoice, s.MacroFileName, LoadMacroFile,
          " MACRO FILES ", "No macro file available", MacroNameField};
}

// Names longer than the 12-character fields could be neither listed nor saved
// in the configuration file, so they are left out; the list keeps the first 20.
void ScanFiles(std::string_view pattern, PString<12>* files, std::uint8_t& count) {
  for (int i = 1; i <= kMaxFiles; ++i) files[i].clear();
  count = 0;
  SearchRec rec;
  for (int r = FindFirst(pattern, kAttrArchive, rec); r == kDosOk && count < kMaxFiles; r = FindNext(rec)) {
    if (rec.name.size() <= PString<12>::kCapacity) files[++count] = rec.name;
  }
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The line of the file that is loaded, where the list holds it, so that Esc
// keeps that file; otherwise the line chosen last.
std::uint8_t StartingLine(const FileMenuFields& m) {
  for (int i = 1; i <= m.count; ++i)
    if (!m.file_name.empty() && SameName(m.files[i].view(), m.file_name.view())) return static_cast<std::uint8_t>(i - 1);
  return m.choice;
}

void FileMenu(Station& s, const FileMenuFields& m) {
  s.SettingsChanged = true;
  SetMode(s, ModeIdle);
  if (m.count == 0) {
    MessageBox(m.empty_message);
  } else {
    SetTextBackground(0);
    OpenPopup(50, 2, 74, m.count + 3, m.title, 14, 15);
    ClearWindow();
    for (int i = 1; i <= m.count; ++i) {
      GotoXY(6, i);
      WriteChar(kHotKeys[i - 1]);
      WriteText(".  ");
      WriteText(m.files[i].view());
    }
    m.choice = PickMenu(5, 1, 22, static_cast<std::int8_t>(m.count), static_cast<std::int8_t>(StartingLine(m)), 0x40,
                        std::string_view(kHotKeys, m.count));
    ClosePopup();
    // A file that cannot be read loads nothing, so the name of what is loaded stays.
    const PString<12> loaded = m.file_name;
    m.file_name = m.files[m.choice + 1];
    if (m.load(s, m.file_name.view()) == FileLoad::kUnreadable) m.file_name = loaded;
  }
  ShowFileName(m.name_field, m.file_name.view());
  CursorHide();
  SetMode(s, ModeReceive);
}

}  // namespace

void ScanBufferFiles(Station& s) { ScanFiles("*.BUF", s.BufferFiles, s.BufferFileCount); }
void ScanMacroFiles(Station& s) { ScanFiles("*.MAC", s.MacroFiles, s.MacroFileCount); }

void BufferFileMenu(Station& s) { FileMenu(s, BufferMenuFields(s)); }
void MacroFileMenu(Station& s) { FileMenu(s, MacroMenuFields(s)); }
