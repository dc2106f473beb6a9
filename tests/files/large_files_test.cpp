// Large files keep the start quick: a buffer or macro file is read only as far
// as the text-file read limit, and a long ZELTRIX.CFG loads each named file once.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "core/station_harness.h"
#include "files/buffers.h"
#include "files/macros.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/sim_machine.h"
#include "ui/popups.h"

using namespace platform;

namespace {

// Bytes this process has taken in by read() and its kin so far.
std::uint64_t BytesRead() {
  std::uint64_t rchar = 0;
  if (FILE* io = std::fopen("/proc/self/io", "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, io))
      if (std::sscanf(line, "rchar: %lu", &rchar) == 1) break;
    std::fclose(io);
  }
  return rchar;
}

constexpr off_t kFourGiB = off_t{4} << 30;

// A file of a few lines, then 4 GiB of nothing (NUL bytes, no line end).
TEST(LargeFileTest, AHugeSparseFileIsReadOnlyUpToTheLimit) {
  struct Row {
    const char* what;
    const char* name;
    std::string head;
    std::function<void(Station&)> load;
    std::function<void(const Station&)> check;
  } rows[] = {
      {"a buffer file", "HUGE.BUF", "!1\r\nCQ TEST\r\n!2\r\n", [](Station& s) { LoadBufferFile(s, "HUGE.BUF"); },
       [](const Station& s) {
         EXPECT_EQ(s.Buffers[1].str(), "CQ TEST");
         EXPECT_EQ(s.Buffers[2].str(), std::string(255, '\0'));  // the first 255 of the long line
         EXPECT_EQ(s.BufferCount, 2);
       }},
      {"a macro file", "HUGE.MAC", "5NN\r\nTU\r\n", [](Station& s) { LoadMacroFile(s, "HUGE.MAC"); },
       [](const Station& s) {
         EXPECT_EQ(s.MacroSlots[4].str(), "5NN");
         EXPECT_EQ(s.MacroSlots[5].str(), "TU");
         EXPECT_EQ(s.MacroSlots[6].str(), std::string(45, '\0'));
         EXPECT_EQ(s.MacroSlots[7].str(), "");
         EXPECT_EQ(s.MacroCount, 6);
       }},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    ConsoleStart();
    InitPopups();
    sim.WriteFile(r.name, r.head);
    ASSERT_EQ(truncate((sim.Directory() + "/" + r.name).c_str(), kFourGiB), 0) << r.what;
    Station s;
    const std::uint64_t before = BytesRead();
    ASSERT_GT(before, 0u) << "no /proc/self/io here";
    r.load(s);
    EXPECT_LE(BytesRead() - before, 2 * kTextFileReadLimit) << r.what;
    r.check(s);
  }
}

// The opens of the station's folder (each name lookup lists it) and of the
// files in it, seen through inotify while Body runs.
std::map<std::string, int> OpensDuring(const std::string& dir, const std::function<void()>& body) {
  std::map<std::string, int> opens;
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_OPEN) < 0) return opens;
  body();
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      if (e->mask & IN_Q_OVERFLOW) opens["(overflow)"]++;
      else if (e->mask & IN_OPEN) opens[e->len ? e->name : "."]++;
      p += sizeof(inotify_event) + e->len;
    }
  }
  close(fd);
  return opens;
}

// Before, every line naming a file loaded it, each load listing the folder
// twice: a 20,000-line file in a folder of a few hundred files took a minute.
TEST(LargeFileTest, ALongConfigurationLoadsEachNamedFileOnce) {
  SimMachine sim;
  sim.WriteFile("A.BUF", "!1\r\nCQ\r\n");
  sim.WriteFile("A.MAC", "5NN\r\n");
  std::string cfg;
  for (int i = 0; i < 1000; ++i) cfg += "A.BUF\r\nA.MAC\r\nRXPORT1\r\n";
  sim.WriteFile("ZELTRIX.CFG", cfg);
  Station s;
  const auto opens = OpensDuring(sim.Directory(), [&] { harness::StartStation(sim, s); });
  ASSERT_FALSE(opens.empty()) << "no inotify here";
  EXPECT_EQ(opens.count("(overflow)"), 0u);
  EXPECT_EQ(opens.at("A.BUF"), 1);
  EXPECT_EQ(opens.at("A.MAC"), 1);
  EXPECT_EQ(opens.at("ZELTRIX.CFG"), 1);
  EXPECT_LE(opens.at("."), 10) << "folder listings";
  EXPECT_EQ(s.Buffers[1].str(), "CQ");
  EXPECT_EQ(s.MacroSlots[4].str(), "5NN");
  EXPECT_EQ(s.RxPort, s.RxPortTable[1]);
}

}  // namespace
