// The correspondent dialog's fields and the one-line field editor.
#include "files/correspondent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/station.h"
#include "files/screen_watch.h"
#include "platform/console.h"
#include "platform/sim_machine.h"
#include "platform/video.h"
#include "ui/popups.h"

using namespace platform;
using testing_files::ScreenWatch;
using testing_files::TypeKeys;

namespace {

// EditField takes positions inside the window set here: column 15 and row 2 are column 51 + 14 =
// 65 and row 16 + 1 = 17 of the screen.
struct EditFieldTest : ::testing::Test {
  SimMachine sim;
  void SetUp() override {
    ConsoleStart();
    SetWindow(51, 16, 78, 18);
  }
};

// Keys still waiting: scripted ones not yet delivered and those in the keyboard.
std::size_t KeysUnread(const SimMachine& sim) {
  // Counting empties the keyboard, so a second call would no longer find those keys. In a test
  // that reuses its machine, this also keeps leftovers out of the next row.
  std::size_t n = sim.KeysLeft();
  for (; KeyPressed(); ++n) ReadKey();
  return n;
}

// A field typed full ends at once, so 57912 with room for three gives 579 and leaves two keys
// unread. A field that was full on entry waits for one key first: Backspace or Del shortens it and
// editing goes on, and the other keys end it. Del empties the whole text, so ABCD, Backspace, X,
// Del, YZ ends as YZ.
TEST(EditFieldKeysTest, KeysResultsAndTheFullFieldRule) {
  struct Row {
    const char* what;
    const char* before;
    int max_len;
    const char* keys;
    const char* after;
    std::uint8_t result;
    std::size_t keys_left;
  } rows[] = {
      {"Enter", "", 11, "dl1abc\r", "DL1ABC", FieldEnter, 0},
      {"only blank ! % / digits and letters are typed", "", 11, "k?1-a.b!%/ z\r", "K1AB!%/ Z", FieldEnter, 0},
      {"the text typed full ends the field", "", 3, "57912", "579", FieldEnter, 2},
      {"Up", "AB", 11, "C{UP}", "ABC", FieldUp, 0},
      {"Down", "AB", 11, "{DOWN}", "AB", FieldDown, 0},
      {"Esc keeps what was typed", "", 11, "x\x1B", "X", FieldEscape, 0},
      {"Backspace on an empty field does nothing", "", 3, "\b\b\r", "", FieldEnter, 0},
      {"Backspace and Del", "ABCD", 11, "\bX{DEL}YZ\r", "YZ", FieldEnter, 0},
      {"other extended keys do nothing", "A", 11, "{F1}{LEFT}B\r", "AB", FieldEnter, 0},
      // A field that is already full ends on the next key unless that key shortens it.
      {"full: a printable key is not added", "599", 3, "7", "599", FieldEnter, 0},
      {"full: an extended key", "599", 3, "{F1}", "599", FieldEnter, 0},
      {"full: Backspace goes on editing", "599", 3, "\b8", "598", FieldEnter, 0},
      {"full: Del goes on editing", "599", 3, "{DEL}12\r", "12", FieldEnter, 0},
      {"full: Up", "599", 3, "{UP}", "599", FieldUp, 0},
      {"full: Down", "599", 3, "{DOWN}", "599", FieldDown, 0},
      {"full: Esc", "599", 3, "\x1B", "599", FieldEscape, 0},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    ConsoleStart();
    SetWindow(51, 16, 78, 18);
    TypeKeys(sim, r.keys);
    PString<12> text(r.before);
    // Preset to a value no row expects, so a result that EditField left unset would be noticed.
    std::uint8_t result = 99;
    EditField(15, 2, r.max_len, text, result);
    EXPECT_EQ(text.str(), r.after) << r.what;
    EXPECT_EQ(result, r.result) << r.what;
    EXPECT_EQ(KeysUnread(sim), r.keys_left) << r.what;
    // The blanks prove that deleted characters are gone from the screen as well. The expected text
    // must not be longer than max_len, because the unsigned subtraction would wrap to a huge
    // length.
    std::string shown = std::string(r.after) + std::string(r.max_len - std::strlen(r.after), ' ');
    EXPECT_EQ(sim.Text(17, 65, 64 + r.max_len), shown) << r.what;
  }
}

TEST_F(EditFieldTest, TheCursorStandsAfterTheText) {
  sim.Key('B');
  sim.Key(13);
  PString<12> text("A");
  std::uint8_t result;
  EditField(15, 1, 11, text, result);
  // Column 15 plus the two characters of AB gives 17, counted inside the window.
  EXPECT_EQ(WhereX(), 17);
  EXPECT_EQ(WhereY(), 1);
}

struct CorrespondentTest : ::testing::Test {
  SimMachine sim;
  Station s;
  ScreenWatch watch{&s};
  void SetUp() override {
    ConsoleStart();
    InitPopups();
    SetTextAttr(0x0F);
    s.Mode = ModeReceive;
    s.MacroSlots[2] = "599";
  }
};

TEST_F(CorrespondentTest, FieldNavigationAndConfirmation) {
  struct Row {
    const char* what;
    // Index 0 is unused, to match the arrays of the station, which count from 1. Rows with empty
    // braces hold null pointers here.
    const char* before[4];  // Correspondent 1..3 at the start
    const char* keys;
    // Enter and Down go on to the next field, Up goes to the one before, and both arrows wrap
    // around between call and name. Enter in the name field confirms, as does its eleventh
    // character, so the row with 11 + 3 + 11 characters needs no Enter at all.
    const char* typed[4];   // Correspondent 1..3 at the end
    // An empty report becomes 599 when left with Enter but stays empty when left with Down, and an
    // empty one does not overwrite slot 2. Esc keeps the typed texts and leaves the slots as they
    // were.
    const char* slots[4];   // MacroSlots 1..3 at the end (slot 2 was 599)
  } rows[] = {
      {"Enter through all three, an empty RST becomes 599", {}, "dl1abc\r\rhans\r",
       {"", "DL1ABC", "599", "HANS"}, {"", "DL1ABC", "599", "HANS"}},
      {"Up in the call field goes to the name", {}, "{UP}anna\r", {"", "", "", "ANNA"}, {"", "", "599", "ANNA"}},
      {"Down in the name field goes to the call", {}, "{DOWN}{DOWN}{DOWN}k1a\x1B", {"", "K1A", "", ""},
       {"", "", "599", ""}},
      {"Down from an empty RST leaves it empty and keeps slot 2", {"", "", "", ""}, "k1a\r{DOWN}bob\r",
       {"", "K1A", "", "BOB"}, {"", "K1A", "599", "BOB"}},
      {"Up from the RST field goes back to the call", {}, "\r{UP}k1a\r57\r\r", {"", "K1A", "57", ""},
       {"", "K1A", "57", ""}},
      {"Up from the name field goes to the RST", {}, "\r\r{UP}\b\b\b33\r\r", {"", "", "33", ""},
       {"", "", "33", ""}},
      {"eleven characters end a field, in the name they confirm", {}, "abcdefghijk579namenamenam",
       {"", "ABCDEFGHIJK", "579", "NAMENAMENAM"}, {"", "ABCDEFGHIJK", "579", "NAMENAMENAM"}},
      {"Esc changes no slot, and the texts are kept", {"", "OLD", "", ""}, "\b\bnew\x1B", {"", "ONEW", "", ""},
       {"", "", "599", ""}},
      {"a full RST ends on the next key", {"", "", "579", ""}, "\rx\r", {"", "", "579", ""},
       {"", "", "579", ""}},
  };
  for (const Row& r : rows) {
    for (int i = 1; i <= 3; ++i) {
      // A null entry becomes an empty text. Texts and slots are both reset because the rows share
      // one station and would otherwise inherit the previous results.
      s.Correspondent[i] = r.before[i] ? r.before[i] : "";
      s.MacroSlots[i] = i == 2 ? "599" : "";
    }
    TypeKeys(sim, r.keys);
    CorrespondentDialog(s);
    EXPECT_EQ(KeysUnread(sim), 0u) << r.what;
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(s.Correspondent[i].str(), r.typed[i]) << r.what << ", field " << i;
      EXPECT_EQ(s.MacroSlots[i].str(), r.slots[i]) << r.what << ", slot " << i;
      // The box behind the popup shows the slots and not the typed texts, so after Esc it must
      // still hold the old values. Its field is 13 columns wide, from 65 to 77.
      std::string box = std::string(r.slots[i]) + std::string(13 - std::strlen(r.slots[i]), ' ');
      EXPECT_EQ(sim.Text(15 + i, 65, 77), box) << r.what << ", box row " << i;
    }
    EXPECT_EQ(s.Mode, ModeReceive) << r.what;
    EXPECT_EQ(PopupDepth(), 0) << r.what;
    EXPECT_FALSE(CursorVisible()) << r.what;
  }
}

TEST_F(CorrespondentTest, ThePopupLiesOverTheCorrespondentBox) {
  SetWindow(1, 1, 80, 25);
  GotoXY(53, 17);
  // The 12 characters of the label put 599 at column 65 of row 17, where the dialog shows slot 2
  // afterwards. The box can thus match its earlier picture exactly.
  WriteText("HIS RST  :  599");
  std::string box = sim.Region(50, 15, 79, 19);
  s.Correspondent[1] = "DL1ABC";
  // Esc arrives at tick 10, so the watch can show the popup as it stood while waiting for that
  // key.
  TypeKeys(sim, "\x1B", 10);
  CorrespondentDialog(s);
  EXPECT_EQ(watch.Text(10, 15, 50, 79), "\xC9\xCD\xCD\xCD\xCD NEW CORRESPONDENT \xCD\xCD\xCD\xCD\xCD\xBB");
  EXPECT_EQ(watch.Attr(10, 56, 15), 12);
  EXPECT_EQ(watch.Attr(10, 50, 15), 14);
  EXPECT_EQ(watch.Text(10, 16, 53, 70), "HIS CALL :  DL1ABC");
  EXPECT_EQ(watch.Text(10, 17, 53, 70), "HIS RST  :        ") << "other fields show their texts once entered";
  EXPECT_EQ(watch.Text(10, 18, 53, 64), "HIS NAME :  ");
  // The mask drops the background bits, so only the text colour is compared.
  EXPECT_EQ(watch.Attr(10, 53, 16) & 0x0F, 15);
  EXPECT_EQ(watch.ModeAt(10), ModeIdle);
  EXPECT_EQ(sim.Region(50, 15, 79, 19), box) << "closing gives the box back; the slots are as before";
}

TEST_F(CorrespondentTest, ConfirmedSlotsShowOnTheMacroBar) {
  TypeKeys(sim, "k1a\r\rbob\r");
  CorrespondentDialog(s);
  // Slots 1 to 3 stand at columns 2, 5 and 8. Slot 4 at column 11 is empty and must stay grey,
  // which shows that lighting the others did not spread.
  for (int slot : {1, 2, 3}) EXPECT_EQ(sim.Attr(3 * slot - 1, 22) & 0x0F, 15) << "slot " << slot;
  EXPECT_EQ(sim.Attr(11, 22) & 0x0F, 8);
}

}  // namespace
