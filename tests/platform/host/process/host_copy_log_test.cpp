// The copy log on the simulated machine: the TEXT window's rows as they
// complete (and the row a Del clears), the texts the keyer sends with their
// macros expanded, ended by a pause, a stop or a stored text; appended to the
// file with the UTC time, and written by its thread while the station runs.
#include "platform/host/process/copy_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <csignal>
#include <cstdio>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/commands.h"
#include "core/main_screen.h"
#include "platform/hardware.h"
#include "rx/rx_bench.h"
#include "tx/transmit_mode.h"

using namespace platform;
using namespace platform::host;

namespace {

constexpr char kEsc = 27;

struct Logged {
  std::vector<std::string> lines;  // "RX text" or "TX text"
  std::vector<time_t> stamps;
  std::string raw;
};

// While it lives, a write that would grow a file past Bytes fails with EFBIG
// (SIGXFSZ ignored) after writing what fits: a disk that fills up mid-line.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int);
};

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A row of the TEXT window, complete.
void ReceivedRow(const char* text) {
  MakeCurrent(TextWindow);
  WriteText(text);
  WriteLineEnd();
}

// The lines after the file's first Skip bytes, each checked for its form.
Logged ReadLog(const std::string& path, std::size_t skip = 0) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  Logged log;
  log.raw = all.str();
  std::istringstream rest(log.raw.substr(skip));
  const std::regex form(R"((\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)Z ((RX|TX) .*))");
  for (std::string line; std::getline(rest, line);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, form)) << line;
    if (m.empty()) continue;
    tm utc{};
    utc.tm_year = std::stoi(m[1]) - 1900, utc.tm_mon = std::stoi(m[2]) - 1, utc.tm_mday = std::stoi(m[3]);
    utc.tm_hour = std::stoi(m[4]), utc.tm_min = std::stoi(m[5]), utc.tm_sec = std::stoi(m[6]);
    log.stamps.push_back(timegm(&utc));
    log.lines.push_back(m[7]);
  }
  return log;
}

struct CopyLogTest : ::testing::Test {
  rx_test::RxBench b;  // the station as start-up leaves it, COM3's CTS its receive line
  CopyLog log;
  std::string path = b.sim.Directory() + "/copy.log";

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(log.Open(path, error)) << error;
    log.Attach();
  }
  Logged Written(std::size_t skip = 0) {
    log.EndPausedText();
    log.Drain();
    return ReadLog(path, skip);
  }
};

TEST(CopyLogSentTest, EveryTextTheKeyerSendsIsOneLineAsKeyed) {
  // Speed 70: a dot 15 ticks, a dash 43, the gaps 11, a letter gap 43 ("T"
  // keyed from about tick 11 to 54, its letter gap to 97); "A" takes 112 ticks and a text stays open 547 ticks after the queue empties.
  struct Case {
    const char* what;
    void (*script)(SimMachine&);
    std::vector<std::string> lines;
  } cases[] = {
      {"typed slower than keyed, but without a pause",
       [](SimMachine& m) { m.Key('C', 10), m.Key('Q', 400), m.Key('E', 800), m.Key(kEsc, 3000); },
       {"TX CQE"}},
      {"a pause of 2 s with nothing queued",
       [](SimMachine& m) { m.Key('A', 10), m.Key('B', 10 + 112 + 547), m.Key(kEsc, 3000); },
       {"TX A", "TX B"}},
      {"just short of the pause",
       [](SimMachine& m) { m.Key('A', 10), m.Key('B', 10 + 112 + 546), m.Key(kEsc, 3000); },
       {"TX AB"}},
      {"a buffer with its macros expanded, a typed macro after it",
       [](SimMachine& m) { m.Extended(kKeyF1, 10), m.Keys(" %1", 3000), m.Key(kEsc, 9000); },
       {"TX CQ DE G4ABC UR 599 599"}},
      {"Esc stops it: what was keyed",
       [](SimMachine& m) { m.Extended(kKeyF2, 10), m.Key(kEsc, 600), m.Key(kEsc, 700); },
       {"TX CQ"}},
      {"a buffer sent over another",
       [](SimMachine& m) { m.Extended(kKeyF2, 10), m.Extended(kKeyF3, 600), m.Key(kEsc, 9000); },
       {"TX CQ", "TX TEST"}},
      {"Esc in the letter gap: the marks were all on the air",
       [](SimMachine& m) { m.Key('T', 10), m.Key(kEsc, 75), m.Key(kEsc, 3000); },
       {"TX T"}},
      {"Esc in the mark: the character was cut off",
       [](SimMachine& m) { m.Key('T', 10), m.Key(kEsc, 30), m.Key(kEsc, 3000); },
       {}},
      {"nothing keyed", [](SimMachine& m) { m.Key('.', 10), m.Key(kEsc, 100); }, {}},
      {"a logger's text, its speed step left out and its sign as the logger wrote it",
       [](SimMachine& m) { m.NetDatagram("cq +de qz9qz*", 10), m.Key(kEsc, 9000); },
       {"TX CQ DE QZ9QZ*"}},
  };
  for (const Case& c : cases) {
    rx_test::RxBench bench;
    bench.s.MacroSlots[1] = "G4ABC";
    bench.s.Buffers[1] = "CQ DE %0 UR %1";
    bench.s.Buffers[2] = "CQ CQ CQ";
    bench.s.Buffers[3] = "TEST";
    SetTimerVector({TimerTickHandler, &bench.s});
    SetTimerDivisor(kFastTickDivisor);
    std::string file = bench.sim.Directory() + "/copy.log", error;
    CopyLog copy;
    ASSERT_TRUE(copy.Open(file, error)) << error;
    copy.Attach();
    c.script(bench.sim);
    TransmitMode(bench.s);
    copy.EndPausedText();
    copy.Drain();
    EXPECT_EQ(ReadLog(file).lines, c.lines) << c.what;
  }
}

TEST_F(CopyLogTest, EachRowTheTextWindowCompletesOrDelClearsOrTheEndCutsIsAReceivedLine) {
  std::string row;
  for (int i = 0; i < 42; ++i) b.Feed("1000"), row += 'E';
  b.Feed("1110001000");  // "TE" begins the next row
  b.sim.Extended(kKeyDel);
  ReceiveCommands(b.s);
  EXPECT_EQ(Written().lines, (std::vector<std::string>{"RX " + row, "RX TE"}));
  b.Feed("1000");  // still open when the station ends
  log.Stop();
  EXPECT_EQ(ReadLog(path).lines, (std::vector<std::string>{"RX " + row, "RX TE", "RX E"}));
}

TEST_F(CopyLogTest, LinesAreAppendedWithTheirUtcTime) {
  log.Stop();
  std::ofstream(path) << "2026-01-01 00:00:00Z RX OLD COPY\n";
  std::string error;
  CopyLog again;
  ASSERT_TRUE(again.Open(path, error)) << error;
  again.Attach();
  // The log's clock: time() may read a coarser one, a few ms behind.
  auto now = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  time_t before = now();
  for (int i = 0; i < 42; ++i) b.Feed("10111000");  // A
  again.Drain();
  Logged l = ReadLog(path);
  time_t after = now();
  ASSERT_EQ(l.lines, (std::vector<std::string>{"RX OLD COPY", "RX " + std::string(42, 'A')}));
  EXPECT_GE(l.stamps[1], before);
  EXPECT_LE(l.stamps[1], after);
  again.Stop();
}

TEST_F(CopyLogTest, CodePage437IsWrittenAsUtf8) {
  // The TEXT window takes whatever DecodeCode gives; any glyph of the code page.
  MakeCurrent(TextWindow);
  WriteText("\x8E\x99\x9A 73 \xFE");
  WriteLineEnd();
  EXPECT_EQ(Written().raw.substr(21), "RX ÄÖÜ 73 ■\n");
}

TEST_F(CopyLogTest, AFileItCannotAppendToIsAnError) {
  struct Case {
    std::string path, error;
  } cases[] = {
      {b.sim.Directory() + "/no/copy.log", "cannot open " + b.sim.Directory() + "/no/copy.log for appending: No such file or directory"},
      {b.sim.Directory(), "cannot open " + b.sim.Directory() + " for appending: Is a directory"},
  };
  for (const Case& c : cases) {
    CopyLog other;
    std::string error;
    EXPECT_FALSE(other.Open(c.path, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(CopyLogTest, OnAFullDiskALineIsWrittenWholeOrNotAtAllAndTheLossIsToldAtTheEnd) {
  ReceivedRow("CQ CQ DE G9IZM");
  log.Drain();
  off_t before = SizeOf(path);
  {
    FileSizeLimit full(static_cast<rlim_t>(before) + 20);  // room for part of a line
    ReceivedRow("G9IZM DE QZ9QZ GM");
    ReceivedRow("UR 599 599");
    log.Drain();
  }
  EXPECT_EQ(SizeOf(path), before) << "a fragment kept";
  ReceivedRow("TNX FER CALL");  // room again
  log.Stop();
  EXPECT_EQ(ReadLog(path).lines, (std::vector<std::string>{"RX CQ CQ DE G9IZM", "RX TNX FER CALL"}));
  EXPECT_EQ(log.Lost(), 2u);
  EXPECT_EQ(log.EndNotice(), "zeltrix: 2 lines of the copy log " + path + " were lost (File too large)");
}

TEST(CopyLogLossTest, TheEndNoticeSaysHowManyLinesWereLostAndWhy) {
  struct Case {
    const char* what;
    std::string path;  // empty: the test's own file
    int rows;
    bool drain_each;  // else all queued before the writer looks
    std::string notice;
  } cases[] = {
      {"nothing lost", "", 3, true, ""},
      {"a device that is always full", "/dev/full", 1, true,
       "zeltrix: 1 line of the copy log /dev/full was lost (No space left on device)"},
      {"the writer behind by more than the queue holds", "", static_cast<int>(CopyLines::kCapacity) + 2, false,
       "zeltrix: 2 lines of the copy log @ were lost (the disk fell behind by more than 128 lines)"},
  };
  for (const Case& c : cases) {
    rx_test::RxBench bench;
    std::string file = c.path.empty() ? bench.sim.Directory() + "/copy.log" : c.path, error;
    CopyLog copy;
    ASSERT_TRUE(copy.Open(file, error)) << error;
    copy.Attach();
    for (int i = 0; i < c.rows; ++i) {
      ReceivedRow("QRZ?");
      if (c.drain_each) copy.Drain();
    }
    copy.Stop();
    std::string notice = c.notice;
    if (std::size_t at = notice.find('@'); at != std::string::npos) notice.replace(at, 1, file);
    EXPECT_EQ(copy.EndNotice(), notice) << c.what;
  }
}

TEST(CopyLogRotationTest, ALogMovedAwayIsOpenedAgainUnderItsName) {
  struct Case {
    const char* what;
    bool created_in_its_place;  // as logrotate's `create`
  } cases[] = {{"renamed, nothing in its place", false}, {"renamed, a new empty log in its place", true}};
  for (const Case& c : cases) {
    rx_test::RxBench bench;
    std::string file = bench.sim.Directory() + "/copy.log", moved = file + ".1", error;
    CopyLog copy;
    ASSERT_TRUE(copy.Open(file, error)) << error;
    copy.Attach();
    ReceivedRow("BEFORE");
    copy.Drain();
    ASSERT_EQ(std::rename(file.c_str(), moved.c_str()), 0);
    if (c.created_in_its_place) std::ofstream{file};
    ReceivedRow("AFTER");
    copy.Stop();
    EXPECT_EQ(ReadLog(moved).lines, (std::vector<std::string>{"RX BEFORE"})) << c.what;
    EXPECT_EQ(ReadLog(file).lines, (std::vector<std::string>{"RX AFTER"})) << c.what;
    EXPECT_EQ(copy.Lost(), 0u) << c.what;
  }
}

TEST_F(CopyLogTest, TheWriterThreadWritesTheLinesAndEndsAPausedTextItself) {
  SetTimerVector({TimerTickHandler, &b.s});
  SetTimerDivisor(kFastTickDivisor);
  log.Start();
  for (int i = 0; i < 42; ++i) b.Feed("1000");
  {
    InterruptsOff off(InterruptLock());
    b.s.Mode = ModeTransmit;
    b.s.TxQueue = "TU";
  }
  b.sim.Tick(CopyLog::kPauseTicks + 400);  // keyed, and the pause is over
  std::vector<std::string> lines;
  for (int wait_ms = 0; wait_ms < 5000 && lines.size() < 2; wait_ms += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lines = ReadLog(path).lines;
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"RX " + std::string(42, 'E'), "TX TU"}));
  log.Stop();
}

}  // namespace
