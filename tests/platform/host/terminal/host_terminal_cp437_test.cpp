// The code page 437 table: the glyph of every code, checked against the C
// library's own converter, and never a control byte.
#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>

#include "platform/host/terminal/cp437.h"

using namespace platform::host;

namespace {

// The converter knows 0x20..0xFE; the control range and 0x7F it keeps as controls.
std::string IconvCp437(unsigned char code) {
  // Without a CP437 converter the result is "?", which equals the table entry of code 0x3F alone,
  // so the comparison fails loudly instead of passing unchecked.
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "?";
  char in[1] = {static_cast<char>(code)};
  char out[8] = {};
  char* inp = in;
  char* outp = out;
  std::size_t in_left = 1, out_left = sizeof out;
  // iconv moves outp past what it wrote, so out up to outp is exactly the character; UTF-8 needs
  // at most 4 of the 8 bytes.
  std::size_t r = iconv(cd, &inp, &in_left, &outp, &out_left);
  iconv_close(cd);
  return r == static_cast<std::size_t>(-1) ? "?" : std::string(out, outp);
}

TEST(Cp437Test, UpperHalfAndAsciiMatchTheCLibrary) {
  for (int code = 0x20; code < 0xFF; ++code) {
    // 0x7F would come back as a control character. It and 0xFF, where the loop ends, are checked
    // by the next test.
    if (code == 0x7F) continue;
    EXPECT_EQ(kCp437Utf8[code], IconvCp437(static_cast<unsigned char>(code))) << "code " << code;
  }
}

TEST(Cp437Test, ControlRangeShowsItsGlyphs) {
  struct Row {
    int code;
    std::string_view glyph;
  };
  const Row rows[] = {{0x00, " "}, {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x07, "•"}, {0x0D, "♪"},
                      {0x10, "►"}, {0x18, "↑"}, {0x1B, "←"}, {0x1E, "▲"}, {0x1F, "▼"}, {0x7F, "⌂"},
                      {0xDB, "█"}, {0xFE, "■"}, {0xFF, " "}};
  for (const Row& r : rows) EXPECT_EQ(kCp437Utf8[r.code], r.glyph) << "code " << r.code;
}

TEST(Cp437Test, EveryEntryIsOnePrintableCharacter) {
  // Holds the code points met so far. No two codes but the blanks may share one, or a typed
  // character could not be mapped back to a single code.
  std::set<char32_t> seen;
  for (int code = 0; code < 256; ++code) {
    std::string_view g = kCp437Utf8[code];
    ASSERT_FALSE(g.empty()) << code;
    // The bytes are compared unsigned, so UTF-8 bytes from 0x80 up pass.
    for (unsigned char b : g) EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "control byte in code " << code;
    const char32_t cp = Cp437CodePoint(static_cast<std::uint8_t>(code));
    EXPECT_GE(cp, 0x20u) << code;
    const bool blank = code == 0x00 || code == 0x20 || code == 0xFF;
    if (!blank) {
      EXPECT_TRUE(seen.insert(cp).second) << "code " << code << " repeats a glyph";
    }
  }
}

TEST(Cp437Test, TypedCharactersMapBackToTheUpperHalf) {
  for (int code = 0x80; code < 0xFF; ++code)
    EXPECT_EQ(Cp437FromCodePoint(Cp437CodePoint(static_cast<std::uint8_t>(code))), code) << code;
  EXPECT_EQ(Cp437FromCodePoint(0x00A0), 0xFF);
  EXPECT_EQ(Cp437FromCodePoint(0x263A), 0);  // ☺ is code 1, typed only as Ctrl-A
  EXPECT_EQ(Cp437FromCodePoint(0x20AC), 0);  // €
  // ASCII gives 0 as well, the same answer as for no match, so a caller has to deal with ASCII
  // before asking.
  EXPECT_EQ(Cp437FromCodePoint('A'), 0);
}

}  // namespace
