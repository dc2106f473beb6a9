// Replay of a transitions file: the level seen at each timer interrupt, and the
// one-line report of a file it cannot use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "platform/lines/line_sources.h"
#include "platform/sim_machine.h"

using namespace platform;

namespace {

// Rows share one file name in the machine's folder, so each load overwrites the content of the one
// before. Tests therefore keep a fresh error string and a fresh line for each row.
struct ReplayLineTest : ::testing::Test {
  SimMachine sim;  // for its folder

  std::string PathOf(const std::string& name) const { return sim.Directory() + "/" + name; }

  // Writes the content as replay.txt and opens it by its full path. A null return means the file
  // was refused and the reason is in error. named_at stays unset here, so messages start with the
  // path itself.
  std::unique_ptr<LineBackend> Load(const std::string& content, std::string& error,
                                    std::uint8_t bit = kMsrCts, LineClock clock = LineClock::kTick) {
    sim.WriteFile("replay.txt", content);
    ReplayOptions o;
    o.path = PathOf("replay.txt");
    o.line_bit = bit;
    o.clock = clock;
    return MakeReplayLine(o, error);
  }
};

// Tick k is at k * 4369 / 1193181 s: tick 27 at 98864 us, tick 28 at 102526 us,
// tick 1193181 at exactly 4369 s.
const char* const kFile =
    "# a keyed E, a change back and forth at one moment, a change at a tick\n"
    "\n"
    "100000 1\n"
    "  200000 0\n"
    "200000\t1\r\n"
    "4369000000 0\n";

// Of two changes at the same microsecond the later line wins: tick 54 falls near 197729 us and
// tick 55 near 201390 us, so the 0 and the 1 at 200000 both lie between them and tick 55 reads 1.
// Before the first change the level is 0, which also makes an empty or comment-only file valid.
TEST_F(ReplayLineTest, LevelAtATickIsThatOfTheLastChangeAtOrBeforeIt) {
  struct Row {
    const char* file;
    std::uint64_t tick;
    std::uint8_t level;
  } rows[] = {
      {kFile, 0, 0},        {kFile, 27, 0},        {kFile, 28, kMsrCts},      {kFile, 55, kMsrCts},
      {kFile, 1193180, kMsrCts}, {kFile, 1193181, 0}, {kFile, 5000000, 0},
      {"0 1\n", 0, kMsrCts}, {"0 1\n", 1, kMsrCts},  {"", 1000, 0},             {"# nothing\n", 1000, 0},
      {"3662 1\n", 1, 0},    {"3661 1\n", 1, kMsrCts},  // tick 1 is at 3661.6 us
  };
  for (const Row& r : rows) {
    std::string error;
    auto line = Load(r.file, error);
    // ASSERT, not EXPECT: the next statement dereferences the line, so a null one has to end the
    // test here.
    ASSERT_NE(line, nullptr) << error;
    EXPECT_EQ(line->ModemStatus(r.tick), r.level) << "tick " << r.tick << " of:\n" << r.file;
  }
}

// One line is asked for rising ticks and then for a far jump, where the test above opens a new
// line for each tick. It also uses a different bit, to show that line_bit decides which one is
// raised.
TEST_F(ReplayLineTest, ReadTickByTick) {
  std::string error;
  auto line = Load(kFile, error, kMsrDcd);
  ASSERT_NE(line, nullptr) << error;
  std::string levels;
  for (std::uint64_t t = 0; t <= 60; ++t) {
    std::uint8_t v = line->ModemStatus(t);
    // A value with other bits set becomes '?', so a stray bit fails the comparison below as a
    // wrong level does.
    levels += v == kMsrDcd ? '1' : v == 0 ? '0' : '?';
  }
  // Ticks 0 to 27 give the 28 zeros, ticks 28 to 60 the 33 ones.
  EXPECT_EQ(levels, std::string(28, '0') + std::string(33, '1'));
  EXPECT_EQ(line->ModemStatus(1193181), 0);
}

// One bad line refuses the whole file, even after good ones. Comment lines count in the line
// number, hence :3: in the last row. A number too large for 64 bits is a format error, while a
// level of 2 parses and gets its own message.
TEST_F(ReplayLineTest, ABadFileIsReportedWithItsLine) {
  struct Row {
    const char* file;
    const char* error;  // after the path
  } rows[] = {
      {"100 1\nabc 0\n", ":2: expected \"<microseconds> <level>\""},
      {"100\n", ":1: expected \"<microseconds> <level>\""},
      {"100 1 7\n", ":1: expected \"<microseconds> <level>\""},
      {"-5 1\n", ":1: expected \"<microseconds> <level>\""},
      {"1.5 1\n", ":1: expected \"<microseconds> <level>\""},
      {"100 1 # a comment after the numbers\n", ":1: expected \"<microseconds> <level>\""},
      {"99999999999999999999999 1\n", ":1: expected \"<microseconds> <level>\""},
      {"100 2\n", ":1: level must be 0 or 1"},
      {"# first\n200 1\n100 0\n", ":3: time goes backwards (100 after 200)"},
  };
  for (const Row& r : rows) {
    std::string error;
    auto line = Load(r.file, error);
    EXPECT_EQ(line, nullptr) << r.file;
    EXPECT_EQ(error, PathOf("replay.txt") + r.error) << r.file;
  }
}

TEST_F(ReplayLineTest, AFileThatCannotBeReadIsReportedWhereItWasNamed) {
  ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);  // a FIFO without a writer would block the open
  struct Row {
    std::string path;
    // When not empty, it goes in front of the message, followed by a colon and a blank.
    std::string named_at;
    std::string error;
  } rows[] = {
      {PathOf("missing.txt"), "", "cannot open " + PathOf("missing.txt") + ": No such file or directory"},
      {PathOf("missing.txt"), "MACHINE.INI:4", "MACHINE.INI:4: cannot open " + PathOf("missing.txt") + ": No such file or directory"},
      {sim.Directory(), "MACHINE.INI:1", "MACHINE.INI:1: cannot open " + sim.Directory() + ": Is a directory"},
      {PathOf("fifo"), "MACHINE.INI:2", "MACHINE.INI:2: cannot open " + PathOf("fifo") + ": not a regular file"},
      {"/dev/zero", "MACHINE.INI:3", "MACHINE.INI:3: cannot open /dev/zero: not a regular file"},
      {"/dev/null", "", "cannot open /dev/null: not a regular file"},
      {std::string("replay.txt\0.old", 14), "", "cannot open " + std::string("replay.txt\0.old", 14) + ": a NUL byte in the name"},
  };
  sim.WriteFile("replay.txt", "0 1\n");
  for (const Row& r : rows) {
    std::string error;
    ReplayOptions o;
    o.path = r.path;
    o.named_at = r.named_at;
    EXPECT_EQ(MakeReplayLine(o, error), nullptr) << r.path;
    EXPECT_EQ(error, r.error) << r.path;
  }
}

// A line is bounded whatever the file holds; a comment may fill all of it.
TEST_F(ReplayLineTest, ALineIsAtMost1024Bytes) {
  // The '#' and 1023 x make exactly 1024 bytes, and the newline is not counted. A carriage return
  // is, so the second row has 1025. The limit also holds for a last line that never ends.
  struct Row {
    std::string file;
    std::string error;  // after the path; empty when the file is good
  } rows[] = {
      {"#" + std::string(1023, 'x') + "\n0 1\n", ""},
      {"#" + std::string(1023, 'x') + "\r\n0 1\n", ":1: line longer than 1024 bytes"},
      {"0 1\n#" + std::string(5000, 'x') + "\n", ":2: line longer than 1024 bytes"},
      {"0 1\n" + std::string(1 << 20, ' '), ":2: line longer than 1024 bytes"},
      {"0 1\n100 0", ""},  // the last line needs no line end
  };
  for (const Row& r : rows) {
    std::string error;
    auto line = Load(r.file, error);
    if (r.error.empty()) {
      ASSERT_NE(line, nullptr) << error;
      // Each good file sets level 1 at time 0; the change at 100 us in the last row comes after
      // tick 0.
      EXPECT_EQ(line->ModemStatus(0), kMsrCts) << r.file.substr(0, 20);
    } else {
      EXPECT_EQ(line, nullptr);
      EXPECT_EQ(error, PathOf("replay.txt") + r.error) << r.file.substr(0, 20);
    }
  }
}

// The level follows elapsed real time, not the tick passed in: by tick, a change at 0 would look
// the same.
TEST_F(ReplayLineTest, WallClockStartsAtTheFirstRead) {
  struct Row {
    const char* file;
    std::uint8_t level;
  } rows[] = {{"0 1\n", kMsrCts}, {"3600000000 1\n", 0}};  // a change an hour away has not come yet
  for (const Row& r : rows) {
    std::string error;
    auto line = Load(r.file, error, kMsrCts, LineClock::kWall);
    ASSERT_NE(line, nullptr) << error;
    EXPECT_EQ(line->ModemStatus(10), r.level) << r.file;
    EXPECT_EQ(line->ModemStatus(20), r.level) << r.file;
  }
}

}  // namespace
