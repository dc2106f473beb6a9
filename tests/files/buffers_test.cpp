// Buffer files read with the DOS line rules, and the buffer bar.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/station.h"
#include "files/buffers.h"
#include "files/screen_watch.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/sim_machine.h"
#include "ui/popups.h"

using namespace platform;
using testing_files::ScreenWatch;

namespace {

// Only the console and the popups are started, which loading needs for the bar and for its error
// message. The station keeps its constructed values until a test sets them.
struct BufferFileTest : ::testing::Test {
  SimMachine sim;
  Station s;
  void SetUp() override {
    ConsoleStart();
    InitPopups();
  }
  // Text in every buffer, so a test sees which ones a load emptied.
  void FillBuffers(std::string_view text) {
    for (int i = 1; i <= 8; ++i) s.Buffers[i] = text;
  }
};

// A selector is a ! followed by a digit from 1 to 8, and just that one digit counts: !10 selects
// buffer 1. Other lines are added to the selected buffer without a separator, up to 255
// characters, so 200 and then 100 keep 55 of the second line. BufferCount follows the selector's
// number and not how many buffers have text: !1 and !3 give 3, and !5 alone gives 5.
TEST_F(BufferFileTest, SelectorCommentAndTextLines) {
  struct Row {
    const char* what;
    // A string and not a plain pointer, because the NUL row needs its length of 9 given
    // explicitly; a pointer would end it at the NUL.
    std::string file;
    // Entry 0 is unused. Entries a row leaves out are empty strings, so each row also states which
    // buffers the load must have cleared.
    std::string buffers[9];  // 1..8
    int count;
  } rows[] = {
      {"the club net example", "# club net\r\n!1\r\nCQ CQ CQ DE \r\nTEST K\r\n!3\r\nTU 73\r\n",
       {"", "CQ CQ CQ DE TEST K", "", "TU 73"}, 3},
      {"no selector at all", "CQ CQ\r\nTEST\r\n", {}, 0},
      {"!5 alone", "!5", {}, 5},
      {"a buffer selected twice", "!2\r\nABC\r\n!2\r\nDEF", {"", "", "ABCDEF"}, 2},
      {"a lone ! is a comment", "!1\r\nA\r\n!\r\nB\r\n", {"", "AB"}, 1},
      {"words after the digit go nowhere", "!3 CALLING\r\nX\r\n", {"", "", "", "X"}, 3},
      {"!10 selects buffer 1", "!10\r\nX", {"", "X"}, 1},
      {"!9 and !0 are comments", "!9\r\nX\r\n!0\r\nY\r\n!8\r\nZ", {"", "", "", "", "", "", "", "", "Z"}, 8},
      {"text before the first selector is dropped", "LOST\r\n!1\r\nKEPT", {"", "KEPT"}, 1},
      {"# lines are comments", "!1\r\nA\r\n# not sent\r\nB", {"", "AB"}, 1},
      {"blanks and case kept, empty lines add nothing", "!1\r\n  cq de \r\n\r\nB", {"", "  cq de B"}, 1},
      {"a 300-character line gives its first 255", "!1\r\n" + std::string(300, 'a'), {"", std::string(255, 'a')},
       1},
      {"a full buffer keeps its first 255", "!1\r\n" + std::string(200, 'a') + "\r\n" + std::string(100, 'b'),
       {"", std::string(200, 'a') + std::string(55, 'b')}, 1},
      {"a file written with LF line ends", "# net\n!1\nCQ CQ CQ DE \nTEST K\n!3\nTU 73\n",
       {"", "CQ CQ CQ DE TEST K", "", "TU 73"}, 3},
      {"LF, CR LF and CR mixed", "!1\nAB\r\nCD\rEF\n!2\r\nGH", {"", "ABCDEF", "GH"}, 2},
      {"an LF after a CR belongs to the line end, a second one is an empty line", "!1\r\n\nA\r\rB",
       {"", "AB"}, 1},
      {"a long LF line gives its first 255, the next line still counts",
       "!1\n" + std::string(300, 'x') + "\n!2\nEF", {"", std::string(255, 'x'), "EF"}, 2},
      {"Ctrl-Z ends the file", "!1\r\nAB\x1A\r\nCD\r\n!2\r\n", {"", "AB"}, 1},
      {"NUL bytes are characters", std::string("!1\r\nA\0B\r\n", 9), {"", std::string("A\0B", 3)}, 1},
      {"an empty file", "", {}, 0},
  };
  for (const Row& r : rows) {
    sim.WriteFile("TEST.BUF", r.file);
    // Old text and a count of 7 stand for an earlier load. Even an empty file has to wipe both.
    FillBuffers("OLD");
    s.BufferCount = 7;
    LoadBufferFile(s, "TEST.BUF");
    EXPECT_EQ(s.BufferCount, r.count) << r.what;
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(s.Buffers[i].str(), r.buffers[i]) << r.what << ", buffer " << i;
  }
}

TEST_F(BufferFileTest, TheNameIsMatchedWithoutRegardToCaseAndCutTo12) {
  sim.WriteFile("contest.buf", "!2\r\nTEST");
  LoadBufferFile(s, "CONTEST.BUF");
  EXPECT_EQ(s.Buffers[2].str(), "TEST");
  EXPECT_EQ(s.BufferCount, 2);

  // Twelve characters are a full DOS name: eight, the dot and three.
  sim.WriteFile("ABCDEFGH.BUF", "!1\r\nCUT");
  LoadBufferFile(s, "ABCDEFGH.BUFFER");  // cut to ABCDEFGH.BUF
  EXPECT_EQ(s.Buffers[1].str(), "CUT");
}

TEST_F(BufferFileTest, AMissingNameLeavesBuffersAndBarAndClearsTheCount) {
  FillBuffers("KEEP");
  s.BufferCount = 8;
  // Passing true draws the bar from the present count of 8, whereas false would reset it. The
  // picture is taken before the load, to show that a missing file does not redraw the bar although
  // the count drops to 0.
  DrawBufferBar(s, true);
  std::string bar = sim.Region(1, 19, 49, 21);
  LoadBufferFile(s, "NONE.BUF");
  EXPECT_EQ(s.BufferCount, 0);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(s.Buffers[i].str(), "KEEP") << "buffer " << i;
  EXPECT_EQ(sim.Region(1, 19, 49, 21), bar);
}

TEST_F(BufferFileTest, NamesNeverLeaveTheCurrentDirectory) {
  std::filesystem::create_directory(sim.Directory() + "/SUB");
  sim.WriteFile("SUB/INNER.BUF", "!1\r\nINNER");
  sim.WriteFile("OUTER.BUF", "!1\r\nOUTER");
  FillBuffers("KEEP");
  // Both files exist at these paths, so KEEP shows that a name with a separator or a directory
  // part is not found, rather than that there was nothing to find.
  const char* names[] = {"SUB/INNER.BUF", "SUB\\INNER.BUF", "./OUTER.BUF"};
  for (const char* name : names) {
    LoadBufferFile(s, name);
    EXPECT_EQ(s.Buffers[1].str(), "KEEP") << name;
    EXPECT_EQ(s.BufferCount, 0) << name;
  }
  // From inside SUB the outer file is one level up and must stay out of reach, while the bare name
  // now finds INNER.BUF. The lookup follows the directory current at the time of the load.
  SetCurrentDirectory(sim.Directory() + "/SUB");
  LoadBufferFile(s, "../OUTER.BUF");
  EXPECT_EQ(s.Buffers[1].str(), "KEEP");
  LoadBufferFile(s, "INNER.BUF");
  EXPECT_EQ(s.Buffers[1].str(), "INNER");
}

// A file that is listed but cannot be opened or read is reported, and nothing
// the station had loaded changes.
TEST(BufferFileErrorTest, AnUnreadableFileIsReportedAndChangesNothing) {
  struct Row {
    const char* what;
    bool (*make)(SimMachine&, const std::string&);
    const char* message;
  } rows[] = {
      {"cannot be opened", testing_files::MakeUnopenable, "Cannot read LOCKED.BUF: file access denied"},
      {"fails on read", testing_files::MakeUnreadable, "Cannot read LOCKED.BUF: disk read error"},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    ConsoleStart();
    InitPopups();
    // The message popup is gone by the time LoadBufferFile returns, so the watch has to be in
    // place before the load to keep what was shown.
    ScreenWatch watch;
    // Not every host can produce such a file. The skip leaves the whole test, so the rows after it
    // do not run either.
    if (!r.make(sim, "LOCKED.BUF")) GTEST_SKIP() << "no way to make a file that " << r.what;
    Station st;
    st.Buffers[1] = "KEEP";
    st.BufferCount = 2;
    // The key comes at tick 5, so the message has to stay up and wait for it; a load that never
    // asked for a key would leave it in the queue.
    sim.Key('x', 5);
    LoadBufferFile(st, "LOCKED.BUF");
    EXPECT_EQ(sim.KeysLeft(), 0u) << r.what << ": the message waits for a key";
    std::string shown = watch.Text(5, 13);
    EXPECT_NE(shown.find(r.message), std::string::npos) << r.what << ": " << shown;
    EXPECT_EQ(st.Buffers[1].str(), "KEEP") << r.what;
    // The count stays at 2 here, while a name that is not found sets it to 0.
    EXPECT_EQ(st.BufferCount, 2) << r.what;
    EXPECT_EQ(PopupDepth(), 0) << r.what;
  }
}

struct BufferBarTest : BufferFileTest {
  // Foreground colour of a cell.
  int Colour(int x, int y) const { return sim.Attr(x, y) & 0x0F; }
};

TEST_F(BufferBarTest, FilledBoxesAreLightGreenAndEmptyOnesDarkGrey) {
  // Buffer 2 is selected but gets no text, so it counts towards BufferCount and its box is drawn,
  // but in the grey of an empty one.
  sim.WriteFile("TWO.BUF", "!1\r\nCQ\r\n!2\r\n");
  LoadBufferFile(s, "TWO.BUF");
  ASSERT_EQ(s.BufferCount, 2);
  EXPECT_EQ(sim.Region(1, 19, 14, 21),
            "\xDA\xC4\xC4\xC4\xC4\xBF\xDA\xC4\xC4\xC4\xC4\xBF  \n"
            "\xB3 F1 \xB3\xB3 F2 \xB3  \n"
            "\xC0\xC4\xC4\xC4\xC4\xD9\xC0\xC4\xC4\xC4\xC4\xD9  ");
  // Frame and label are sampled for both boxes, since each has to take the box's colour.
  const struct {
    int x, y, colour;
  } cells[] = {{1, 19, 10}, {6, 21, 10}, {3, 20, 10}, {4, 20, 10}, {7, 19, 8}, {9, 20, 8}, {10, 20, 8}, {12, 21, 8}};
  for (const auto& c : cells) EXPECT_EQ(Colour(c.x, c.y), c.colour) << c.x << "," << c.y;
  // Two boxes of six columns end at column 12, so the other 37 columns of the bar stay blank.
  const std::string blank(37, ' ');
  EXPECT_EQ(sim.Region(13, 19, 49, 21), blank + "\n" + blank + "\n" + blank);
  int x1, y1, x2, y2;
  GetWindow(x1, y1, x2, y2);
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{1, 1, 80, 25}));
}

TEST_F(BufferBarTest, AtStartUpEightGreyBoxesAndNoBuffers) {
  SetWindow(1, 19, 49, 21);
  // The bar is filled with marks beforehand, so any cell the drawing fails to clear shows up.
  WriteText(std::string(49 * 3, '#'));
  s.BufferCount = 3;
  DrawBufferBar(s, false);
  EXPECT_EQ(s.BufferCount, 0);
  for (int i = 1; i <= 8; ++i) {
    // Boxes are six columns wide with no gap: box 1 starts at column 1 and box 8 at 43, ending at
    // 48. Column 49 belongs to no box, which is why it can show the clearing.
    int x = 6 * i - 5;
    EXPECT_EQ(sim.Char(x, 19), 0xDA) << "box " << i;
    EXPECT_EQ(sim.Char(x + 5, 21), 0xD9) << "box " << i;
    EXPECT_EQ(sim.Text(20, x + 2, x + 3), "F" + std::to_string(i)) << "box " << i;
    EXPECT_EQ(Colour(x + 2, 20), 8) << "box " << i;
  }
  EXPECT_EQ(sim.Char(49, 20), ' ');  // the clearing covers the whole bar
}

TEST_F(BufferBarTest, FiveEmptyBoxesForALoneSelectorOfFive) {
  // With no text at all the selector still makes the count 5. Box 5 covers columns 25 to 30 with
  // its label at 27, and the 19 columns from 31 on hold no boxes.
  sim.WriteFile("FIVE.BUF", "!5\r\n");
  LoadBufferFile(s, "FIVE.BUF");
  EXPECT_EQ(sim.Text(20, 27, 28), "F5");
  EXPECT_EQ(Colour(27, 20), 8);
  EXPECT_EQ(sim.Text(20, 31, 49), std::string(19, ' '));
}

}  // namespace
