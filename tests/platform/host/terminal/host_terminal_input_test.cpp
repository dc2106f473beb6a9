// The terminal input decoder: raw bytes of each terminal against the PC keys
// they stand for, Esc against sequences by time, Alt, mouse reports, garbage.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/terminal/terminal_input.h"

using namespace platform::host;

namespace {

// Key carries a character, Ext only a scan code. Show tells the two apart by ch being 0, so a
// scan-only event has to leave ch at 0.
InputEvent Key(std::uint8_t ch) { return InputEvent::Key(ch); }
InputEvent Ext(std::uint8_t scan) { return InputEvent::Extended(scan); }
InputEvent Mouse(int column, int row, std::uint16_t buttons) { return InputEvent::Mouse(column, row, buttons); }

// Scan codes of the extended keys. F11 and F12 do not continue from F10 at 68 but stand apart at
// 133 and 134; 69 is no legal key, as the LegalKeys test checks.
constexpr std::uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65, kF8 = 66,
                       kF9 = 67, kF10 = 68, kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77,
                       kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82, kDel = 83, kF11 = 133, kF12 = 134;

// One input and the events it must give. An empty key list is a real expectation: the bytes have
// to be swallowed without any event.
struct Row {
  std::string bytes;
  std::vector<InputEvent> keys;
};

// Makes input readable in failure messages: "\x1b[A" becomes "ESC [ A ". The loop variable is
// unsigned so that a byte such as 0xC3 prints as \xC3; as a negative char it would be widened with
// its sign and overrun the two digits.
std::string Show(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    char buf[8];
    if (c == 0x1B) s += "ESC ";
    else if (c < 0x20 || c >= 0x7F) std::snprintf(buf, sizeof buf, "\\x%02X ", c), s += buf;
    else s += static_cast<char>(c), s += ' ';
  }
  return s;
}

// The tests compare this text rather than the events themselves, so a mismatch prints both sides
// in full. Only what is printed is compared: an event with a nonzero ch shows as key(ch), and its
// scan code does not appear.
std::string Show(const std::vector<InputEvent>& events) {
  std::string s;
  for (const InputEvent& e : events) {
    char buf[48];
    if (e.kind == InputEvent::Kind::kMouse) std::snprintf(buf, sizeof buf, "mouse(%d,%d,%u) ", e.column, e.row, e.buttons);
    else if (e.ch == 0) std::snprintf(buf, sizeof buf, "ext(%u) ", e.scan);
    else std::snprintf(buf, sizeof buf, "key(%u) ", e.ch);
    s += buf;
  }
  return s.empty() ? "nothing" : s;
}

// All bytes at one moment, then silence; and the same bytes one read each,
// which must not change a thing.
std::vector<InputEvent> Decode(const std::string& bytes, bool byte_by_byte = false) {
  // A new decoder for each input, so that neither a half-read sequence nor a held mouse button
  // carries over from one row to the next.
  TerminalInput in;
  std::vector<InputEvent> out;
  if (byte_by_byte) {
    // The view is given its length because c has no terminator after it, and because a NUL byte is
    // itself one of the inputs.
    for (char c : bytes) in.Feed(std::string_view(&c, 1), 0, out);
  } else {
    in.Feed(bytes, 0, out);
  }
  // Settles what the decoder still holds, such as a lone ESC, an ESC O that may yet become a
  // keypad key, or a cut sequence. All bytes arrived at 0, so 1000 is far past the 50 ms wait.
  in.Timeout(1000, out);
  return out;
}

// Both runs feed everything at time 0, so the second one tests the state kept between Feed calls
// and not the timing.
void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    EXPECT_EQ(Show(Decode(r.bytes)), Show(r.keys)) << "input: " << Show(r.bytes);
    EXPECT_EQ(Show(Decode(r.bytes, true)), Show(r.keys)) << "input one byte a read: " << Show(r.bytes);
  }
}

// Arrows, Home and End come with either ESC [ or ESC O and must give the same key. A modifier is a
// second parameter: "\x1b[1;5A" gives 72, just as "\x1b[A" does. "\x1b[Z" is Shift-Tab, scan code
// 15.
TEST(TerminalInputTest, Xterm) {
  ExpectRows({
      {"\x1b[A", {Ext(kUp)}},          {"\x1b[B", {Ext(kDown)}},       {"\x1b[C", {Ext(kRight)}},
      {"\x1b[D", {Ext(kLeft)}},        {"\x1bOA", {Ext(kUp)}},         {"\x1bOD", {Ext(kLeft)}},
      {"\x1b[H", {Ext(kHome)}},        {"\x1bOH", {Ext(kHome)}},       {"\x1b[F", {Ext(kEnd)}},
      {"\x1bOF", {Ext(kEnd)}},         {"\x1bOP", {Ext(kF1)}},         {"\x1bOQ", {Ext(kF2)}},
      {"\x1bOR", {Ext(kF3)}},          {"\x1bOS", {Ext(kF4)}},         {"\x1b[15~", {Ext(kF5)}},
      {"\x1b[17~", {Ext(kF6)}},        {"\x1b[18~", {Ext(kF7)}},       {"\x1b[19~", {Ext(kF8)}},
      {"\x1b[20~", {Ext(kF9)}},        {"\x1b[21~", {Ext(kF10)}},      {"\x1b[23~", {Ext(kF11)}},
      {"\x1b[24~", {Ext(kF12)}},       {"\x1b[2~", {Ext(kIns)}},       {"\x1b[3~", {Ext(kDel)}},
      {"\x1b[5~", {Ext(kPgUp)}},       {"\x1b[6~", {Ext(kPgDn)}},      {"\x1b[Z", {Ext(15)}},
      // modifiers are reduced to the plain key
      {"\x1b[1;5A", {Ext(kUp)}},       {"\x1b[1;3D", {Ext(kLeft)}},    {"\x1b[1;2H", {Ext(kHome)}},
      {"\x1b[1;2P", {Ext(kF1)}},       {"\x1b[1;5S", {Ext(kF4)}},      {"\x1b[15;5~", {Ext(kF5)}},
      {"\x1b[21;3~", {Ext(kF10)}},     {"\x1b[3;2~", {Ext(kDel)}},
      // the keypad in application mode
      {"\x1bOM", {Key(13)}},           {"\x1bOp", {Key('0')}},         {"\x1bOy", {Key('9')}},
      {"\x1bOk", {Key('+')}},          {"\x1bOo", {Key('/')}},
  });
}

// Home and End arrive here as numbered sequences, 1~ and 4~, and not with the letters H and F.
TEST(TerminalInputTest, TmuxAndScreen) {
  ExpectRows({
      {"\x1b[1~", {Ext(kHome)}}, {"\x1b[4~", {Ext(kEnd)}}, {"\x1bOA", {Ext(kUp)}},  {"\x1bOB", {Ext(kDown)}},
      {"\x1bOC", {Ext(kRight)}}, {"\x1b[3~", {Ext(kDel)}}, {"\x1bOP", {Ext(kF1)}},  {"\x1b[15~", {Ext(kF5)}},
      {"\x1b[21~", {Ext(kF10)}}, {"\x1b[5~", {Ext(kPgUp)}},
  });
}

// F1 to F5 have a second '[' where other sequences could already end, so the decoder has to read
// on after it. If it stopped there, the letter that follows would come out as typed text.
TEST(TerminalInputTest, LinuxConsole) {
  ExpectRows({
      {"\x1b[[A", {Ext(kF1)}},  {"\x1b[[B", {Ext(kF2)}},  {"\x1b[[C", {Ext(kF3)}},  {"\x1b[[D", {Ext(kF4)}},
      {"\x1b[[E", {Ext(kF5)}},  {"\x1b[17~", {Ext(kF6)}}, {"\x1b[18~", {Ext(kF7)}}, {"\x1b[19~", {Ext(kF8)}},
      {"\x1b[20~", {Ext(kF9)}}, {"\x1b[21~", {Ext(kF10)}}, {"\x1b[1~", {Ext(kHome)}}, {"\x1b[4~", {Ext(kEnd)}},
      {"\x1b[3~", {Ext(kDel)}}, {"\x1b[A", {Ext(kUp)}},   {"\x1b[D", {Ext(kLeft)}},
      {"\x1b[G", {}},                           // keypad 5: no key
      {"\x1b[[F", {}}, {"\x1b[[1~x", {Key('x')}},  // not F keys: dropped whole
  });
}

// Here the modifier sits in the last byte: '^', '$' or '@' takes the place of '~', and arrows turn
// to lower case. An ESC before a whole sequence is Alt and is absorbed, so no Esc key may come out
// ahead of the arrow.
TEST(TerminalInputTest, Rxvt) {
  ExpectRows({
      {"\x1b[11~", {Ext(kF1)}}, {"\x1b[12~", {Ext(kF2)}}, {"\x1b[13~", {Ext(kF3)}}, {"\x1b[14~", {Ext(kF4)}},
      {"\x1b[15~", {Ext(kF5)}}, {"\x1b[7~", {Ext(kHome)}}, {"\x1b[8~", {Ext(kEnd)}},
      {"\x1bOa", {Ext(kUp)}},   {"\x1bOb", {Ext(kDown)}},  {"\x1bOc", {Ext(kRight)}}, {"\x1bOd", {Ext(kLeft)}},
      {"\x1b[a", {Ext(kUp)}},   {"\x1b[d", {Ext(kLeft)}},
      {"\x1b[3^", {Ext(kDel)}}, {"\x1b[2$", {Ext(kIns)}},  {"\x1b[7@", {Ext(kHome)}}, {"\x1b[11^", {Ext(kF1)}},
      {"\x1b\x1b[A", {Ext(kUp)}}, {"\x1b\x1bOd", {Ext(kLeft)}}, {"\x1b\x1b[3~", {Ext(kDel)}},  // with Alt
  });
}

// Backspace may come as 0x7F or 0x08 and is 8 either way, while "\r" and "\n" stay distinct as 13
// and 10. The NUL row builds its string by length, since the literal "\0" would convert to an
// empty string.
TEST(TerminalInputTest, PlainAndControlKeys) {
  ExpectRows({
      {"a", {Key('a')}}, {"Z", {Key('Z')}}, {" ", {Key(' ')}}, {"~", {Key('~')}},
      {"\r", {Key(13)}}, {"\t", {Key(9)}}, {"\x7f", {Key(8)}}, {"\x08", {Key(8)}},
      {"\x01", {Key(1)}}, {"\x1a", {Key(26)}}, {"\n", {Key(10)}},
      {std::string(1, '\0'), {}}, {"\x1c\x1d\x1e\x1f", {}},
      {"cq de", {Key('c'), Key('q'), Key(' '), Key('d'), Key('e')}},
  });
}

// Letter case makes no difference, and the digits run from 120 for '1' to 128 for '9', with '0'
// last at 129. Literals such as "\x1b" "b" are split because a hex escape takes in every hex digit
// after it. ESC O is Alt-O only once the next byte, or the timeout, rules out a keypad key.
TEST(TerminalInputTest, AltByEscPrefix) {
  ExpectRows({
      {"\x1bh", {Ext(35)}},  {"\x1bH", {Ext(35)}},  {"\x1bx", {Ext(45)}},  {"\x1b" "b", {Ext(48)}},
      {"\x1bm", {Ext(50)}},  {"\x1bq", {Ext(16)}},  {"\x1bp", {Ext(25)}},  {"\x1b" "a", {Ext(30)}},
      {"\x1bl", {Ext(38)}},  {"\x1bz", {Ext(44)}},  {"\x1bP", {Ext(25)}},  {"\x1bO", {Ext(24)}},
      {"\x1b" "1", {Ext(120)}}, {"\x1b" "8", {Ext(127)}}, {"\x1b" "9", {Ext(128)}}, {"\x1b" "0", {Ext(129)}},
      {"\x1bOx", {Key('8')}},  // ESC O followed by a key letter is the keypad, not Alt-O
      {"\x1bO\r", {Ext(24), Key(13)}},
      // Alt with keys that have no PC code: nothing
      {"\x1b.", {}}, {"\x1b\r", {}}, {"\x1b\x7f", {}}, {"\x1b ", {}}, {"\x1b\xc3\xa9", {}},
  });
}

// The key is the byte less 0x80: 0xB1 gives 0x31, '1', and so 120. 0xE8 could also begin a
// three-byte character, so it has to wait for the next byte; 'x' cannot continue one, so Alt-H
// comes out and the 'x' is kept as a key of its own.
TEST(TerminalInputTest, AltByEighthBit) {
  ExpectRows({
      {"\xb1", {Ext(120)}},  // meta '1': never the start of a UTF-8 character
      {"\xb0", {Ext(129)}},
      {"\xc1", {Ext(30)}},   // meta 'A'
      {"\xfa", {Ext(44)}},   // meta 'z'
      {"\xf8", {Ext(45)}},   // meta 'x'
      {"\xe8", {Ext(35)}},   // meta 'h' alone: a UTF-8 lead byte, but no character follows
      {"\xe8x", {Ext(35), Key('x')}},
      {"\xa0", {}}, {"\x9b", {}},  // meta space, meta ESC: no key
  });
}

// The invalid rows are overlong forms, a surrogate and a value above U+10FFFF. They must be
// dropped whole and not fall back to the eighth-bit reading of Alt: 0xED less 0x80 is 'm', yet
// "\xed\xa0\x80" may not give Alt-M.
TEST(TerminalInputTest, Utf8ToCodePage437) {
  ExpectRows({
      {"\xc3\xa9", {Key(0x82)}},       // é
      {"\xc3\x87", {Key(0x80)}},       // Ç
      {"\xc3\x9f", {Key(0xE1)}},       // ß
      {"\xc2\xb0", {Key(0xF8)}},       // °
      {"\xe2\x96\x88", {Key(0xDB)}},   // █
      {"\xc2\xa0", {Key(0xFF)}},       // no-break space
      {"\xe2\x82\xac", {}},            // € has no glyph there
      {"\xf0\x9f\x98\x80", {}},        // nor has an emoji
      {"\xe2\x99\xaa", {}},            // ♪ stands for 13, which only Enter sends
      {"\xe2\x86\x90", {}},            // ← stands for 27, which only Esc sends
      {"\xc0\x80", {}}, {"\xe0\x80\x80", {}}, {"\xed\xa0\x80", {}}, {"\xf4\x90\x80\x80", {}},  // invalid
      {"\xc3\xa9t\xc3\xa9", {Key(0x82), Key('t'), Key(0x82)}},
  });
}

// The wait runs from the arrival of the ESC: at 1000 it arrives, at 1049 one millisecond is left,
// and at 1050 exactly it becomes the Esc key. With nothing pending the time to wait is -1.
TEST(TerminalInputTest, EscAloneIsToldFromASequenceByTime) {
  TerminalInput in;
  std::vector<InputEvent> out;
  EXPECT_EQ(in.MillisecondsToTimeout(0), -1);
  in.Feed("\x1b", 1000, out);
  EXPECT_EQ(in.MillisecondsToTimeout(1000), TerminalInput::kEscTimeoutMs);
  EXPECT_EQ(in.MillisecondsToTimeout(1049), 1);
  in.Timeout(1049, out);
  EXPECT_TRUE(out.empty());
  in.Timeout(1050, out);
  EXPECT_EQ(Show(out), Show({Key(27)}));
  EXPECT_EQ(in.MillisecondsToTimeout(1050), -1);

  struct Timed {
    std::vector<std::pair<std::string, std::int64_t>> reads;  // bytes, arrival ms
    std::vector<InputEvent> keys;
  };
  // A gap of 49 ms still joins two reads and one of 50 ms parts them. No Timeout is called between
  // the reads, so Feed itself must settle an expired ESC before it takes the new bytes.
  const Timed rows[] = {
      {{{"\x1b", 0}, {"[A", 10}}, {Ext(kUp)}},                   // one sequence in two reads
      {{{"\x1b[1;", 0}, {"5A", 49}}, {Ext(kUp)}},
      {{{"\x1b", 0}, {"[A", 60}}, {Key(27), Key('['), Key('A')}},  // Esc, then typing
      {{{"\x1b", 0}, {"x", 50}}, {Key(27), Key('x')}},
      {{{"\x1b", 0}, {"x", 49}}, {Ext(45)}},
      {{{"\x1b\x1b", 0}}, {Key(27), Key(27)}},
      {{{"\x1b\x1b\x1b", 0}}, {Key(27), Key(27), Key(27)}},
      {{{"\x1b\x1bx", 0}}, {Key(27), Ext(45)}},
      {{{"\x1b[", 0}}, {}},                                      // cut sequences are dropped
      {{{"\x1b[1;5", 0}}, {}},
      {{{"\x1b[<0;10", 0}}, {}},
      {{{"\x1b[M ", 0}}, {}},
      {{{"\xc3", 0}, {"\xa9", 10}}, {Key(0x82)}},
  };
  for (const Timed& r : rows) {
    TerminalInput dec;
    std::vector<InputEvent> got;
    std::string shown;
    for (const auto& [bytes, at] : r.reads) {
      dec.Feed(bytes, at, got);
      shown += "@" + std::to_string(at) + ": " + Show(bytes);
    }
    dec.Timeout(10'000, got);
    EXPECT_EQ(Show(got), Show(r.keys)) << shown;
    // A dropped sequence must leave the buffer too; giving no key is not enough.
    EXPECT_EQ(dec.PendingBytes(), 0u) << shown;
  }
}

// A lone ESC spent on a stop (the station was sending) gives no key if it
// was the Esc key; what it turns out to start comes as ever.
TEST(TerminalInputTest, ASpentEscGivesNoKeyButWhatFollowsItInTimeComesAsEver) {
  struct Timed {
    std::vector<std::pair<std::string, std::int64_t>> reads;  // bytes, arrival ms; the first is the lone ESC
    std::vector<InputEvent> keys;
  };
  // Spending takes away only the Esc key, not the byte's power to start something: "[A" at 10 ms
  // still makes an Up and 'x' at 49 ms an Alt-X. At 50 ms the ESC has lapsed without a key, and
  // 'x' is plain typing.
  const Timed rows[] = {
      {{{"\x1b", 0}}, {}},
      {{{"\x1b", 0}, {"[A", 10}}, {Ext(kUp)}},
      {{{"\x1b", 0}, {"x", 49}}, {Ext(45)}},
      {{{"\x1b", 0}, {"x", 50}}, {Key('x')}},
      {{{"\x1b", 0}, {"\x1b", 10}}, {Key(27)}},                    // Esc twice: the second is a key
      {{{"\x1b", 0}, {"\x1b[A", 10}}, {Ext(kUp)}},
      {{{"\x1b", 0}, {"\x1b", 60}}, {Key(27)}},
  };
  for (const Timed& r : rows) {
    TerminalInput dec;
    std::vector<InputEvent> got;
    std::string shown;
    for (const auto& [bytes, at] : r.reads) {
      dec.Feed(bytes, at, got);
      // Finds the first read by address, since bytes refers to the string inside the row.
      // Comparing contents would also match the second read in the rows where ESC comes twice.
      if (&bytes == &r.reads.front().first) {
        ASSERT_TRUE(dec.LoneEscPending());
        dec.SpendPendingEsc();
        EXPECT_FALSE(dec.LoneEscPending()) << "spent once";
      }
      shown += "@" + std::to_string(at) + ": " + Show(bytes);
    }
    dec.Timeout(10'000, got);
    EXPECT_EQ(Show(got), Show(r.keys)) << shown;
  }
}

// Flush takes no time and waits for none: the lone ESC becomes a key at once, and the cut "\x1b[1"
// goes without one.
TEST(TerminalInputTest, FlushSettlesAtOnce) {
  TerminalInput in;
  std::vector<InputEvent> out;
  in.Feed("\x1b", 0, out);
  in.Flush(out);
  in.Feed("\x1b[1", 0, out);
  in.Flush(out);
  EXPECT_EQ(Show(out), Show({Key(27)}));
  EXPECT_EQ(in.MillisecondsToTimeout(0), -1);
}

TEST(TerminalInputTest, MouseReports) {
  const std::string x10 = "\x1b[M";
  // Each value is a single byte offset by 32, so 223 is the highest column that fits: 32 + 223 =
  // 255.
  auto x10_report = [&](int b, int column, int row) {
    return x10 + static_cast<char>(32 + b) + static_cast<char>(32 + column) + static_cast<char>(32 + row);
  };
  // Buttons 0, 1 and 2 become the bits 1, 4 and 2, and cells become 0-based. Pressing 0, then 2,
  // then releasing 0 gives the masks 1, 3, 2. Code 35 is motion (32) with button 3, meaning none,
  // so it clears the set even though no release came. The column 999999 is held at 9999, which
  // gives 9998.
  ExpectRows({
      // SGR: 1-based cells, one button a report; the decoder keeps the set held
      {"\x1b[<0;10;5M", {Mouse(9, 4, 1)}},
      {"\x1b[<0;10;5M\x1b[<0;10;5m", {Mouse(9, 4, 1), Mouse(9, 4, 0)}},
      {"\x1b[<2;1;1M", {Mouse(0, 0, 2)}},
      {"\x1b[<1;80;25M", {Mouse(79, 24, 4)}},
      {"\x1b[<0;3;3M\x1b[<2;3;3M\x1b[<0;3;3m", {Mouse(2, 2, 1), Mouse(2, 2, 3), Mouse(2, 2, 2)}},
      {"\x1b[<0;3;3M\x1b[<32;11;5M", {Mouse(2, 2, 1), Mouse(10, 4, 1)}},  // drag
      {"\x1b[<0;3;3M\x1b[<35;7;8M", {Mouse(2, 2, 1), Mouse(6, 7, 0)}},    // motion, none held
      {"\x1b[<16;5;5M", {Mouse(4, 4, 1)}},                                 // Ctrl + left
      {"\x1b[<64;5;5M\x1b[<65;5;5M", {}},                                  // wheel
      {"\x1b[<0;10M", {}}, {"\x1b[<0;1;2;3M", {}}, {"\x1b[<0;1;2x", {}},   // malformed
      {"\x1b[<0;999999;5M", {Mouse(9998, 4, 1)}},                          // saturates, no overflow
      // X10: bytes of 32 + value; button 3 lets go of everything
      {x10_report(0, 10, 5), {Mouse(9, 4, 1)}},
      {x10_report(2, 10, 5) + x10_report(3, 10, 5), {Mouse(9, 4, 2), Mouse(9, 4, 0)}},
      {x10_report(1, 223, 1), {Mouse(222, 0, 4)}},
      {x10_report(64, 5, 5), {}},
      {x10 + "\x1b!!a", {Key('a')}},  // not a report: its three bytes go, typing goes on
  });
}

// An unknown sequence has to be consumed exactly to its end: too little and its tail shows up as
// typing, too much and real keys are lost. After the thousand digits 'A' is the end and 'b' a key.
// An ESC or "\r" inside a sequence cuts it off and is then read for itself.
TEST(TerminalInputTest, UnknownAndGarbageAreDroppedWhole) {
  ExpectRows({
      {"\x1b[99~", {}}, {"\x1b[?1;2c", {}}, {"\x1b[27;5;97~", {}}, {"\x1b[1;2;3A", {}},
      {"\x1b[2A", {}}, {"\x1b[1 A", {}}, {"\x1b[5:3~", {}}, {"\x1b[>0;1c", {}},
      {"\x1b[200~hi\x1b[201~", {Key('h'), Key('i')}},  // a paste: only its text
      {"\x1b]11;rgb:0000/0000/0000\x07x", {Key('x')}},   // a colour answer
      {"\x1b]0;title\x1b\\x", {Key('x')}},
      {"\x1b[1\x1b[B", {Ext(kDown)}},  // a cut sequence, then a whole one
      {"\x1b[1\rx", {Key(13), Key('x')}},
      {"\x1b[" + std::string(1000, '1') + "Ab", {Key('b')}},
      {"\x1bO" + std::string(100, '5') + "A" + "c", {Key('c')}},
      {"\x1b[A\x1b[B", {Ext(kUp), Ext(kDown)}},
  });
}

// A million digits in one sequence: the decoder must remember that it is inside without storing
// them all. The closing "~" shows whether it did, for on its own that byte is a key.
TEST(TerminalInputTest, PendingStateStaysBoundedUnderALongSequence) {
  TerminalInput in;
  std::vector<InputEvent> out;
  in.Feed("\x1b[", 0, out);
  const std::string digits(100'000, '7');
  for (int i = 0; i < 10; ++i) {
    in.Feed(digits, 0, out);
    EXPECT_LE(in.PendingBytes(), TerminalInput::kMaxSequence);
  }
  in.Feed("~", 0, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(in.MillisecondsToTimeout(0), -1);
}

// The refused codes sit at the edges of the legal ranges: 69 follows F10, 130 follows Alt-0, and
// 26 lies between two letter rows. A character together with a scan code is refused as well, and
// so is a mouse event.
TEST(TerminalInputTest, LegalKeys) {
  struct Case {
    InputEvent key;
    bool legal;
  };
  const Case cases[] = {
      {Key('a'), true},  {Key(13), true},   {Key(27), true},   {Key(0x82), true}, {Key(0xFF), true},
      {Ext(59), true},   {Ext(68), true},   {Ext(83), true},   {Ext(120), true},  {Ext(129), true},
      {Ext(16), true},   {Ext(50), true},   {Key(0x7F), false}, {Key(28), false}, {Ext(0), false},
      {Ext(69), false},  {Ext(130), false}, {Ext(26), false},  {InputEvent::Key('a', 30), false},
      {Mouse(0, 0, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLegalKey(c.key), c.legal) << Show(std::vector<InputEvent>{c.key});
}

// Letters and codes are paired by index, in keyboard rows of 10, 9 and 7. The codes jump between
// rows, from 25 to 30 and from 38 to 44, so they cannot be counted on from 'q'. A result of 0
// means that the character has no Alt code.
TEST(TerminalInputTest, AltScanCodesFollowThePcKeyboardRows) {
  const std::string letters = "qwertyuiopasdfghjklzxcvbnm";
  const std::uint8_t scans[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                                33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
  for (std::size_t i = 0; i < letters.size(); ++i) {
    EXPECT_EQ(AltScan(letters[i]), scans[i]) << letters[i];
    EXPECT_EQ(AltScan(static_cast<char>(letters[i] - 'a' + 'A')), scans[i]) << letters[i];
  }
  EXPECT_EQ(AltScan('-'), 0);
  EXPECT_EQ(AltScan('\0'), 0);
}

}  // namespace
