// Replay of a transitions file: the level seen at each timer interrupt, and the
// one-line report of a file it cannot use.
#include <gtest/gtest.h>

#include <memory>

#include "platform/line_sources.h"
#include "platform/sim_machine.h"

using namespace platform;

namespace {

// Each test gets its own fixture and so its own machine; the files of one test are out of reach of
// the next.
struct ReplayLineTest : ::testing::Test {
  SimMachine sim;  // for its folder

  std::string PathOf(const std::string& name) const { return sim.Directory() + "/" + name; }

  // Puts the content under one fixed name, so the rows on bad files can expect the same path in
  // front of each message. A file that cannot be used gives a null line and fills error.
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

// The two changes at 200000 us fall between tick 54 (197728 us) and tick 55 (201390 us), so tick
// 55 must show the second of them, level 1. Tick 1193181 falls on its change exactly, which proves
// that a change at the tick itself already counts.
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
    // A new line for each row makes its tick the first one read, so tick 5000000 has to take in
    // all the changes at once.
    auto line = Load(r.file, error);
    ASSERT_NE(line, nullptr) << error;
    EXPECT_EQ(line->ModemStatus(r.tick), r.level) << "tick " << r.tick << " of:\n" << r.file;
  }
}

// One line is read in order here, and on another bit, to show that the level comes back in the bit
// the options name.
TEST_F(ReplayLineTest, ReadTickByTick) {
  std::string error;
  auto line = Load(kFile, error, kMsrDcd);
  ASSERT_NE(line, nullptr) << error;
  std::string levels;
  for (std::uint64_t t = 0; t <= 60; ++t) {
    std::uint8_t v = line->ModemStatus(t);
    // A value with other bits set turns into '?' and fails the comparison below.
    levels += v == kMsrDcd ? '1' : v == 0 ? '0' : '?';
  }
  // Ticks 0 to 27 are the 28 zeros, ticks 28 to 60 the 33 ones; the drop and return at 200000 us
  // leaves no trace.
  EXPECT_EQ(levels, std::string(28, '0') + std::string(33, '1'));
  EXPECT_EQ(line->ModemStatus(1193181), 0);
}

// Line numbers start at 1 and count comment lines, hence :3 in the last row. Only an earlier time
// is refused: kFile has two changes at the same moment and loads.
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

TEST_F(ReplayLineTest, AFileThatCannotBeReadIsReported) {
  struct Row {
    std::string path;
    std::string error;
  } rows[] = {
      {PathOf("missing.txt"), PathOf("missing.txt") + ":0: cannot open: No such file or directory"},
      {sim.Directory(), sim.Directory() + ":0: cannot open: Is a directory"},
  };
  for (const Row& r : rows) {
    std::string error;
    ReplayOptions o;
    o.path = r.path;
    EXPECT_EQ(MakeReplayLine(o, error), nullptr) << r.path;
    EXPECT_EQ(error, r.error) << r.path;
  }
}

// The tick number does not move this clock, so ticks 10 and 20 must give the same level. One
// change is due at once and the other in 3600 s, which keeps the result free of how fast the test
// runs.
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
