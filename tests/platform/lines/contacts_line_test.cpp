// A paddle's contacts played from a file: the two lines tick for tick against
// a model of the rows, the wall clock, and the one-line report of a bad file.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/lines/line_sources.h"
#include "platform/sim_machine.h"

using namespace platform;

namespace {

struct ContactsLineTest : ::testing::Test {
  SimMachine sim;  // for its folder

  std::string PathOf(const std::string& name) const { return sim.Directory() + "/" + name; }

  std::unique_ptr<LineBackend> Load(const std::string& content, std::string& error, ContactsOptions o = {}) {
    sim.WriteFile("paddle.txt", content);
    o.path = PathOf("paddle.txt");
    return MakeContactsLine(o, error);
  }
};

struct Row {
  std::uint64_t micros;
  int dot, dash;
};

// The levels of the rows at timer interrupt K, worked out apart from the
// line: a row counts once its moment, Micros / 1e6 s, is at or before
// K * 4369 / 1193181 s, compared without rounding.
std::uint8_t Expected(const std::vector<Row>& rows, std::uint64_t k, std::uint8_t dot_bit, std::uint8_t dash_bit) {
  std::uint8_t bits = 0;
  for (const Row& r : rows)
    if (static_cast<unsigned __int128>(r.micros) * 1193181 <= static_cast<unsigned __int128>(k) * 4369 * 1000000)
      bits = static_cast<std::uint8_t>((r.dot ? dot_bit : 0) | (r.dash ? dash_bit : 0));
  return bits;
}

std::string FileOf(const std::vector<Row>& rows) {
  std::string text = "# a squeeze, a row at a tick's very moment, both at once\n\n";
  for (const Row& r : rows)
    text += std::to_string(r.micros) + " " + std::to_string(r.dot) + "\t" + std::to_string(r.dash) + "\r\n";
  return text;
}

TEST_F(ContactsLineTest, BothLinesFollowTheRowsTickForTick) {
  // Tick 1 is at 3661.6 us, tick 27 at 98864.2 us, tick 1193181 at 4369 s.
  const std::vector<Row> rows = {
      {0, 0, 0},      {3661, 1, 0},   {3662, 1, 1},   {50000, 0, 1},    {98864, 0, 0},  {98865, 1, 1},
      {98865, 1, 0},  {200000, 0, 0}, {200001, 0, 1}, {203662, 0, 1},   {300000, 1, 1}, {4369000000, 0, 0},
  };
  struct Wiring {
    std::uint8_t dot, dash;
  } wirings[] = {{kMsrCts, kMsrDsr}, {kMsrDcd, kMsrRi}};
  for (const Wiring& w : wirings) {
    std::string error;
    ContactsOptions o;
    o.dot_bit = w.dot;
    o.dash_bit = w.dash;
    auto line = Load(FileOf(rows), error, o);
    ASSERT_NE(line, nullptr) << error;
    for (std::uint64_t k = 0; k <= 120; ++k)
      ASSERT_EQ(line->ModemStatus(k), Expected(rows, k, w.dot, w.dash)) << "tick " << k << ", dot bit " << int{w.dot};
    for (std::uint64_t k : {1193180u, 1193181u, 5000000u})
      EXPECT_EQ(line->ModemStatus(k), Expected(rows, k, w.dot, w.dash)) << "tick " << k;
  }
}

// The first tick at which a row is seen, by the model's own comparison.
std::uint64_t FirstTickSeeing(const Row& r) {
  std::uint64_t k = r.micros * 1193181 / (4369 * std::uint64_t{1000000});
  while (static_cast<unsigned __int128>(r.micros) * 1193181 > static_cast<unsigned __int128>(k) * 4369 * 1000000) ++k;
  return k;
}

// After each tick the line tells how many ticks its levels stay as they are,
// so that a host that batches quiet ticks wakes for the tick that sees the
// next row: none of those ticks sees a row, the one after them does. It
// holds whether or not the station read the line in the tick.
TEST_F(ContactsLineTest, TheQuietTicksEndAtTheTickThatSeesTheNextRow) {
  const std::vector<Row> rows = {{3661, 1, 0}, {3662, 1, 1}, {50000, 0, 1}, {98865, 1, 1}, {98865, 1, 0},
                                 {200000, 0, 0}, {200001, 0, 0}};
  std::string error;
  auto line = Load(FileOf(rows), error);
  ASSERT_NE(line, nullptr) << error;
  for (std::uint64_t k = 0; k <= 70; ++k) {
    if (k % 3 != 1) {
      EXPECT_EQ(line->ModemStatus(k), Expected(rows, k, kMsrCts, kMsrDsr)) << "tick " << k;
    }
    line->TickEnded(k);
    std::uint64_t next = kQuietForever;
    for (const Row& r : rows)
      if (FirstTickSeeing(r) > k) next = std::min(next, FirstTickSeeing(r));
    const std::uint64_t expected = next == kQuietForever ? kQuietForever : next - k - 1;
    ASSERT_EQ(line->QuietTicks(), expected) << "after tick " << k;
  }
}

// The BIOS clock's ticks before the station sets the fast one count too, and
// their count starts again at the new divisor: so does the file's time.
TEST_F(ContactsLineTest, TheFilesTimeStartsAgainWithANewDivisor) {
  const std::vector<Row> rows = {{50000, 1, 0}, {100000, 0, 0}};
  std::string error;
  auto line = Load(FileOf(rows), error);
  ASSERT_NE(line, nullptr) << error;
  for (std::uint64_t k = 0; k <= 40; ++k) line->TickEnded(k);  // before the fast tick
  for (std::uint64_t k = 1; k <= 40; ++k) {
    ASSERT_EQ(line->ModemStatus(k), Expected(rows, k, kMsrCts, kMsrDsr)) << "tick " << k << " of the fast tick";
    line->TickEnded(k);
  }
}

// A batched tick runs after its moment: the wall clock stands at the moment.
TEST_F(ContactsLineTest, OnTheWallClockABatchedTickSeesTheRowsOfItsOwnMoment) {
  ContactsOptions o;
  o.clock = LineClock::kWall;
  o.micros_since_programmed = [] { return 10'000; };  // the host's clock now
  std::string error;
  auto line = Load("4000 1 0\n9000 0 1\n", error, o);
  ASSERT_NE(line, nullptr) << error;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  SetTickMoment(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec - 5'000'000);  // 5 ms ago
  EXPECT_EQ(line->ModemStatus(1), kMsrCts) << "the row at 4000 us, not the one at 9000";
  line->TickEnded(1);
  EXPECT_EQ(line->QuietTicks(), 1u) << "the row at 9000 us is seen two ticks after one at about 5000 us";
  SetTickMoment(0);
}

TEST_F(ContactsLineTest, TheContactsStartOpenAndAnEmptyFileLeavesThemSo) {
  for (const char* file : {"", "# nothing\n", "1000000 1 1\n"}) {
    std::string error;
    auto line = Load(file, error);
    ASSERT_NE(line, nullptr) << error;
    EXPECT_EQ(line->ModemStatus(0), 0) << file;
    EXPECT_EQ(line->ModemStatus(100), 0) << file;
  }
}

TEST_F(ContactsLineTest, WithTheWallClockTheHostsTimeSinceProgrammedPlacesTheRows) {
  std::int64_t micros = 0;
  ContactsOptions o;
  o.clock = LineClock::kWall;
  o.micros_since_programmed = [&] { return micros; };
  std::string error;
  auto line = Load("1000 1 0\n2000 1 1\n3000 0 0\n", error, o);
  ASSERT_NE(line, nullptr) << error;
  struct Step {
    std::int64_t micros;
    std::uint64_t tick;  // the tick number plays no part
    std::uint8_t bits;
  } steps[] = {{999, 900, 0}, {1000, 0, kMsrCts}, {1999, 5, kMsrCts}, {2000, 1, kMsrCts | kMsrDsr}, {3000, 2, 0}};
  for (const Step& s : steps) {
    micros = s.micros;
    EXPECT_EQ(line->ModemStatus(s.tick), s.bits) << s.micros << " us";
  }
}

TEST_F(ContactsLineTest, WithTheWallClockAndNoHostClockTheFirstReadPlacesTheStart) {
  struct Case {
    const char* file;
    std::uint8_t bits;
  } cases[] = {{"0 0 1\n", kMsrDsr}, {"3600000000 1 1\n", 0}};  // a row an hour away has not come yet
  for (const Case& c : cases) {
    ContactsOptions o;
    o.clock = LineClock::kWall;
    std::string error;
    auto line = Load(c.file, error, o);
    ASSERT_NE(line, nullptr) << error;
    EXPECT_EQ(line->ModemStatus(10), c.bits) << c.file;
    EXPECT_EQ(line->ModemStatus(20), c.bits) << c.file;
  }
}

TEST_F(ContactsLineTest, ABadFileIsReportedWithItsLine) {
  struct Case {
    std::string file;
    std::string error;  // after the path
  } cases[] = {
      {"100 1 0\nabc 0 0\n", ":2: expected \"<microseconds> <dot> <dash>\""},
      {"100 1\n", ":1: expected \"<microseconds> <dot> <dash>\""},
      {"100 1 0 1\n", ":1: expected \"<microseconds> <dot> <dash>\""},
      {"-5 1 0\n", ":1: expected \"<microseconds> <dot> <dash>\""},
      {"100 1 0 # after the numbers\n", ":1: expected \"<microseconds> <dot> <dash>\""},
      {"99999999999999999999999 1 0\n", ":1: expected \"<microseconds> <dot> <dash>\""},
      {"100 2 0\n", ":1: dot must be 0 or 1"},
      {"# first\n100 0 7\n", ":2: dash must be 0 or 1"},
      {"200 1 0\n200 1 1\n100 0 0\n", ":3: time goes backwards (100 after 200)"},
      {"0 1 0\n#" + std::string(5000, 'x') + "\n", ":2: line longer than 1024 bytes"},
      {"0 1 0\n100 0 x", ":2: expected \"<microseconds> <dot> <dash>\""},  // the last line, without its end
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(Load(c.file, error), nullptr) << c.file.substr(0, 40);
    EXPECT_EQ(error, PathOf("paddle.txt") + c.error) << c.file.substr(0, 40);
  }
}

TEST_F(ContactsLineTest, AFileThatCannotBeOpenedIsReportedWhereItWasNamed) {
  ContactsOptions o;
  o.path = PathOf("missing.txt");
  o.named_at = "MACHINE.INI:5";
  std::string error;
  EXPECT_EQ(MakeContactsLine(o, error), nullptr);
  EXPECT_EQ(error, "MACHINE.INI:5: cannot open " + o.path + ": No such file or directory");
}

}  // namespace
