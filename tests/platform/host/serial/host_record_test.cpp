// The record log: one line per modem control write with its tick, the host
// microseconds since the tick was installed and the value, written promptly;
// each line stamped with the moment it was made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "keying_wiring.h"
#include "platform/host/serial/record_line.h"

namespace platform::host {
namespace {

// The process id in the name keeps test runs going on at the same time out of each other's files.
std::string TempPath(const char* name) {
  return ::testing::TempDir() + "/" + name + "_" + std::to_string(getpid());
}

// Opens the file anew on each call, so it can be polled while the log is still being written; a
// file that cannot be opened reads as empty.
std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HostRecordTest, EachWriteIsOneLineOfTickMicrosecondsAndTwoHexDigits) {
  std::int64_t micros = 0;
  // The clock is captured by reference: assigning micros moves the time the next line is stamped
  // with.
  RecordLine line([&] { return micros; });
  std::string path = TempPath("record"), error;
  ASSERT_TRUE(line.Open(path, error)) << error;
  // Tick 1 comes twice with the same value and must still give two lines; 4294967296 is 2^32, so a
  // tick cut to 32 bits would show as 0.
  struct Row { std::uint64_t tick; std::int64_t micros; std::uint8_t value; } rows[] = {
      {0, 0, 0x00}, {1, 3662, 0x01}, {1, 3700, 0x01}, {42, 153802, 0x0B}, {4294967296ull, 15724897280ll, 0x1F}};
  for (const Row& row : rows) {
    micros = row.micros;
    line.ModemControl(row.value, row.tick);
  }
  EXPECT_EQ(line.ModemStatus(7), 0);
  // Start was not called, so the queued lines reach the file through Stop.
  line.Stop();
  EXPECT_EQ(Contents(path), "0 0 00\n1 3662 01\n1 3700 01\n42 153802 0B\n4294967296 15724897280 1F\n");
  unlink(path.c_str());
}

TEST(HostRecordTest, TheWriterThreadWritesEachLineSoonAndDrainsAtStop) {
  std::int64_t micros = 10;
  RecordLine line([&] { return micros; });
  std::string path = TempPath("record_thread"), error;
  ASSERT_TRUE(line.Open(path, error)) << error;
  line.Start();
  line.ModemControl(0x01, 5);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Contents(path).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Contents(path), "5 10 01\n");  // there before the log is stopped
  for (std::uint64_t t = 6; t < 3006; ++t) line.ModemControl(t & 1, t);
  line.Stop();
  std::string all = Contents(path);
  // One line for tick 5 plus 3000 for ticks 6 to 3005; the last tick is odd, so its value is 01.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 3001);
  EXPECT_NE(all.find("\n3005 10 01\n"), std::string::npos);
  unlink(path.c_str());
}

TEST(HostRecordTest, AFullQueueCountsWritesInsteadOfWaiting) {
  RecordLine line([] { return 0; });
  std::string path = TempPath("record_full"), error;
  ASSERT_TRUE(line.Open(path, error)) << error;
  // With no writer thread nothing empties the queue, so exactly the last 5 writes find it full.
  for (std::size_t i = 0; i < RecordLine::kCapacity + 5; ++i) line.ModemControl(0, i);
  EXPECT_EQ(line.Dropped(), 5u);
  line.Drain();
  line.ModemControl(1, 99999);  // room again once written out
  line.Drain();
  std::string all = Contents(path);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), static_cast<long>(RecordLine::kCapacity + 1));
  // The expected line is 11 characters long, newline included.
  EXPECT_EQ(all.substr(all.size() - 11), "99999 0 01\n");
  unlink(path.c_str());
}

TEST(HostRecordTest, TheWatchdogsReleaseIsStampedWithItsMomentAndTheLastTickThatRanBehindTheLinesBeforeIt) {
  std::int64_t micros = 0;
  RecordLine line([&] { return micros; }, Wiring(WireLine::kDtr, WireLine::kRts));
  std::string path = TempPath("record_stall"), error;
  ASSERT_TRUE(line.Open(path, error)) << error;
  for (std::uint64_t tick = 1; tick <= 3; ++tick) {
    micros += 3662;
    line.ModemControl(kMcrDtr, tick);
    line.TickEnded(tick);
  }
  // 3 ticks of 3662 end at 10986, so the release is stamped 160986, under tick 3.
  micros += 150'000;  // no tick for 150 ms; the lines above are still queued
  line.Watch();
  micros += 3662;
  line.ModemControl(kMcrDtr, 4);  // the stall over: a new key-down
  line.TickEnded(4);
  // Tick 4 left key and PTT up; Stop releases them at the unchanged time 164648, key first.
  line.Stop();
  // Ticks 2 and 3 repeat the value, so they add no ptt or key line.
  EXPECT_EQ(Contents(path),
            "1 3662 01\n1 3662 ptt 1\n1 3662 key 1\n2 7324 01\n3 10986 01\n"
            "3 160986 key 0\n3 160986 ptt 0\n"
            "4 164648 01\n4 164648 ptt 1\n4 164648 key 1\n4 164648 key 0\n4 164648 ptt 0\n");
  unlink(path.c_str());
}

TEST(HostRecordTest, ALogThatCannotBeCreatedSaysWhy) {
  RecordLine line([] { return 0; });
  std::string error;
  // The parent directory is missing, so creation fails with ENOENT, whose text ends the message.
  EXPECT_FALSE(line.Open("/nonexistent-dir/keying.log", error));
  EXPECT_EQ(error, "cannot create /nonexistent-dir/keying.log: No such file or directory");
}

}  // namespace
}  // namespace platform::host
