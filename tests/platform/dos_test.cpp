// DOS services: names in the current directory, the text-file line rules, safe replacement.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/sim_machine.h"

using namespace platform;

namespace {

std::vector<std::string> Lines(SimMachine& sim, const std::string& bytes, std::size_t max) {
  sim.WriteFile("T.TXT", bytes);
  TextFile f;
  EXPECT_EQ(OpenForReading(f, "t.txt"), kDosOk);
  std::vector<std::string> out;
  std::string line;
  while (!AtEof(f)) {
    EXPECT_EQ(ReadLine(f, line, max), kDosOk);
    out.push_back(line);
  }
  CloseFile(f);
  return out;
}

TEST(DosTest, LineRules) {
  struct Row {
    std::string bytes;
    std::size_t max;
    std::vector<std::string> lines;
  } rows[] = {
      {"AB\r\nCD\r\n", 10, {"AB", "CD"}},
      {"AB\rCD", 10, {"AB", "CD"}},
      {"AB\nCD\nEF", 10, {"AB", "CD", "EF"}},      // a lone LF ends a line too
      {"AB\n\nCD\n", 10, {"AB", "", "CD"}},
      {"AB\n\rCD", 10, {"AB", "", "CD"}},           // LF CR is two line ends
      {"AB\r\n\nCD", 10, {"AB", "", "CD"}},        // only the LF right after a CR joins it
      {"ABCDEFGH\nXY", 3, {"ABC", "XY"}},
      {"AB\n\x1A" "CD\n", 10, {"AB"}},
      {"AB\r\n\r\nCD", 10, {"AB", "", "CD"}},
      {"ABCDEFGH\r\nXY", 3, {"ABC", "XY"}},         // the rest of a long line is skipped
      {"AB\x1A" "CD\r\n", 10, {"AB"}},              // Ctrl-Z ends the file
      {std::string("A\0B\r\n", 5), 10, {std::string("A\0B", 3)}},
      {"", 10, {}},
      {"\r\r", 10, {"", ""}},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    EXPECT_EQ(Lines(sim, r.bytes, r.max), r.lines) << r.bytes;
  }
}

TEST(DosTest, NamesAreFoundWithoutRegardToCaseAndNeverOutsideTheFolder) {
  SimMachine sim;
  sim.WriteFile("Daily.Buf", "x");
  EXPECT_EQ(FindInCurrentDirectory("DAILY.BUF"), "Daily.Buf");
  for (const char* name : {"../Daily.Buf", "./Daily.Buf", "/etc/passwd", "sub\\Daily.Buf", "", ".", ".."})
    EXPECT_EQ(FindInCurrentDirectory(name), "") << name;
  TextFile f;
  EXPECT_EQ(OpenForReading(f, "/etc/passwd"), kDosFileNotFound);
}

TEST(DosTest, SearchIsSortedCaseInsensitiveAndSkipsHiddenFilesAndFolders) {
  SimMachine sim;
  for (const char* n : {"b.buf", "A.BUF", "c.BuF", ".hidden.buf", "x.mac"}) sim.WriteFile(n, "");
  mkdir((sim.Directory() + "/D.BUF").c_str(), 0755);
  SearchRec rec;
  std::vector<std::string> found;
  for (int e = FindFirst("*.BUF", kAttrArchive, rec); e == kDosOk; e = FindNext(rec)) found.push_back(rec.name);
  EXPECT_EQ(found, (std::vector<std::string>{"A.BUF", "b.buf", "c.BuF"}));
}

TEST(DosTest, ANewFileReplacesTheOldOnlyWhenClosed) {
  SimMachine sim;
  sim.WriteFile("zeltrix.cfg", "OLD\r\n");
  TextFile f;
  ASSERT_EQ(CreateForWriting(f, "ZELTRIX.CFG"), kDosOk);
  ASSERT_EQ(WriteText(f, "NEW"), kDosOk);
  ASSERT_EQ(WriteLineEnd(f), kDosOk);
  EXPECT_EQ(sim.ReadFile("zeltrix.cfg"), "OLD\r\n");
  ASSERT_EQ(CloseFile(f), kDosOk);
  EXPECT_EQ(sim.ReadFile("zeltrix.cfg"), "NEW\r\n");  // the name found is the one replaced
  EXPECT_FALSE(sim.FileExists("ZELTRIX.CFG") && sim.ReadFile("ZELTRIX.CFG") != "NEW\r\n");

  ASSERT_EQ(CreateForWriting(f, "ZELTRIX.CFG"), kDosOk);
  WriteText(f, "HALF");
  AbandonFile(f);
  EXPECT_EQ(sim.ReadFile("zeltrix.cfg"), "NEW\r\n");
}

// A program killed half-way through a save leaves the old file whole, and the
// unfinished new one is hidden: no search or lookup ever finds it.
TEST(DosTest, AKillDuringAWriteLeavesTheOldFile) {
  SimMachine sim;
  sim.WriteFile("ZELTRIX.CFG", "RXPORT1\r\nTXPORT2\r\nCTS\r\n");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TextFile f;
    if (CreateForWriting(f, "ZELTRIX.CFG") == kDosOk) {
      WriteText(f, std::string(2000, 'X'));  // past the buffer: some of it is on disk
      WriteText(f, "RXPORT");
    }
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(sim.ReadFile("ZELTRIX.CFG"), "RXPORT1\r\nTXPORT2\r\nCTS\r\n");
  SearchRec rec;
  std::vector<std::string> found;
  for (int e = FindFirst("*", kAttrArchive, rec); e == kDosOk; e = FindNext(rec)) found.push_back(rec.name);
  EXPECT_EQ(found, std::vector<std::string>{"ZELTRIX.CFG"});
  EXPECT_EQ(FindInCurrentDirectory("zeltrix.cfg"), "ZELTRIX.CFG");
}

TEST(DosTest, AReadErrorIsReportedNotTakenForTheEnd) {
  SimMachine sim;
  mkdir((sim.Directory() + "/DIR.CFG").c_str(), 0755);
  TextFile f;
  f.fd = open((sim.Directory() + "/DIR.CFG").c_str(), O_RDONLY);  // reading a folder fails
  ASSERT_GE(f.fd, 0);
  EXPECT_FALSE(AtEof(f));
  std::string line;
  EXPECT_EQ(ReadLine(f, line, 45), kDiskReadError);
  CloseFile(f);
}

}  // namespace
