// DOS services: names in the current directory, the text-file line rules, safe replacement.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host/process/signals.h"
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
      // Beyond the read limit is the end of the file, even inside a line.
      {std::string(kTextFileReadLimit - 4, 'x') + "\r\nABCD\r\nEF\r\n", 3, {"xxx", "AB"}},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    EXPECT_EQ(Lines(sim, r.bytes, r.max), r.lines) << r.bytes.substr(0, 40);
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

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

int Save(const char* name, const char* text) {
  TextFile f;
  if (int e = CreateForWriting(f, name)) return e;
  WriteText(f, text);
  return CloseFile(f);
}

// A link is written through to the file it names, wherever that is, and stays
// a link; the new file is made beside the real one.
TEST(DosSaveTest, ALinkIsWrittenThroughToItsTarget) {
  SimMachine sim;
  const std::string dir = sim.Directory();
  std::filesystem::create_directory(dir + "/keep");
  std::filesystem::create_directory(dir + "/station");
  sim.WriteFile("keep/real.cfg", "OLD\r\n");
  chmod((dir + "/keep/real.cfg").c_str(), 0600);
  struct Row {
    const char* what;
    const char* link_target;  // of station/ZELTRIX.CFG
  } rows[] = {{"an absolute link", nullptr}, {"a relative link", "../keep/real.cfg"},
              {"a link to a link", "HOP"}};
  for (const Row& r : rows) {
    std::filesystem::remove(dir + "/station/ZELTRIX.CFG");
    std::filesystem::remove(dir + "/station/HOP");
    if (r.link_target && std::string(r.link_target) == "HOP") {
      symlink((dir + "/keep/real.cfg").c_str(), (dir + "/station/HOP").c_str());
      symlink("HOP", (dir + "/station/ZELTRIX.CFG").c_str());
    } else {
      symlink(r.link_target ? r.link_target : (dir + "/keep/real.cfg").c_str(), (dir + "/station/ZELTRIX.CFG").c_str());
    }
    SetCurrentDirectory(dir + "/station");
    ASSERT_EQ(Save("ZELTRIX.CFG", "NEW\r\n"), kDosOk) << r.what;
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/station/ZELTRIX.CFG")) << r.what;
    EXPECT_EQ(sim.ReadFile("keep/real.cfg"), "NEW\r\n") << r.what;
    EXPECT_EQ(ModeOf(dir + "/keep/real.cfg"), 0600u) << r.what;
    EXPECT_EQ(NamesIn(dir + "/keep"), std::vector<std::string>{"real.cfg"}) << r.what << ": no new file left";
    sim.WriteFile("keep/real.cfg", "OLD\r\n");
  }
}

TEST(DosSaveTest, TheModeIsKeptAndANewFileFollowsTheUmask) {
  struct Row {
    const char* what;
    int old_mode;  // -1: no file yet
    mode_t umask_value;
    mode_t expected;
  } rows[] = {
      {"a private file", 0600, 022, 0600},
      {"a group-readable file", 0640, 077, 0640},
      {"a new file, umask 077", -1, 077, 0600},
      {"a new file, umask 022", -1, 022, 0644},
      {"a new file, umask 002", -1, 002, 0664},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    if (r.old_mode >= 0) {
      sim.WriteFile("ZELTRIX.CFG", "OLD\r\n");
      chmod((sim.Directory() + "/ZELTRIX.CFG").c_str(), static_cast<mode_t>(r.old_mode));
    }
    const mode_t before = umask(r.umask_value);
    const int result = Save("ZELTRIX.CFG", "NEW\r\n");
    umask(before);
    ASSERT_EQ(result, kDosOk) << r.what;
    EXPECT_EQ(ModeOf(sim.Directory() + "/ZELTRIX.CFG"), r.expected) << r.what;
    EXPECT_EQ(sim.ReadFile("ZELTRIX.CFG"), "NEW\r\n") << r.what;
  }
}

// A file the user may not write is refused as DOS refuses a read-only file,
// even where the folder would let a rename replace it.
TEST(DosSaveTest, AFileTheUserMayNotWriteIsNotReplaced) {
  SimMachine sim;
  sim.WriteFile("ZELTRIX.CFG", "OLD\r\n");
  chmod((sim.Directory() + "/ZELTRIX.CFG").c_str(), 0444);
  chmod(sim.Directory().c_str(), 0777);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    _exit(Save("ZELTRIX.CFG", "NEW\r\n"));
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(sim.Directory().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kDosAccessDenied);
  EXPECT_EQ(sim.ReadFile("ZELTRIX.CFG"), "OLD\r\n");
  EXPECT_EQ(NamesIn(sim.Directory()), std::vector<std::string>{"ZELTRIX.CFG"});
}

// Where the folder takes no new file, a file the user may write is written
// over in place (the same file, cut to the new text); elsewhere the new file
// still replaces the old by a rename.
TEST(DosSaveTest, AFolderTheUserMayNotWriteIsSavedInPlace) {
  struct Row {
    const char* what;
    bool old_file;
    mode_t folder_mode;
    int result;
    const char* text;  // the file afterwards; null: none
    bool same_file;
  } rows[] = {
      {"a writable file in a read-only folder", true, 0555, kDosOk, "NEW\r\n", true},
      {"no file in a read-only folder", false, 0555, kDosAccessDenied, nullptr, false},
      {"a writable file in a writable folder", true, 0777, kDosOk, "NEW\r\n", false},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    const std::string path = sim.Directory() + "/ZELTRIX.CFG";
    struct stat before {};
    if (r.old_file) {
      sim.WriteFile("ZELTRIX.CFG", "RXPORT1\r\nTXPORT2\r\nCTS\r\n");
      chmod(path.c_str(), 0666);
      stat(path.c_str(), &before);
    }
    chmod(sim.Directory().c_str(), r.folder_mode);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
      _exit(Save("ZELTRIX.CFG", "NEW\r\n"));
    }
    int status = 0;
    waitpid(child, &status, 0);
    chmod(sim.Directory().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status)) << r.what;
    EXPECT_EQ(WEXITSTATUS(status), r.result) << r.what;
    if (r.text) {
      EXPECT_EQ(sim.ReadFile("ZELTRIX.CFG"), r.text) << r.what;
      struct stat after {};
      stat(path.c_str(), &after);
      EXPECT_EQ(after.st_ino == before.st_ino, r.same_file) << r.what;
      EXPECT_EQ(NamesIn(sim.Directory()), std::vector<std::string>{"ZELTRIX.CFG"}) << r.what;
    } else {
      EXPECT_TRUE(NamesIn(sim.Directory()).empty()) << r.what;
    }
  }
}

// SIGTERM while the new file is open: the signal thread's ending removes it
// before the program ends, and the old file is untouched.
TEST(DosSaveTest, AnEndingSignalDuringASaveLeavesNoNewFile) {
  SimMachine sim;
  const std::string old = "RXPORT1\r\nTXPORT2\r\nCTS\r\n";
  sim.WriteFile("ZELTRIX.CFG", old);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    host::BlockHandledSignals();
    host::SignalThread signals;
    signals.Start(host::SignalActions{nullptr, [](void*, int sig) { _exit(128 + sig); }});
    TextFile f;
    if (CreateForWriting(f, "ZELTRIX.CFG") != kDosOk) _exit(98);
    WriteText(f, std::string(2000, 'X'));  // past the buffer: some of it is on disk
    const char b = 1;
    if (write(ready[1], &b, 1) != 1) _exit(97);
    for (;;) pause();
  }
  close(ready[1]);
  char b;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  close(ready[0]);
  ASSERT_EQ(NamesIn(sim.Directory()).size(), 2u) << "the new file is there while the save runs";
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(NamesIn(sim.Directory()), std::vector<std::string>{"ZELTRIX.CFG"});
  EXPECT_EQ(sim.ReadFile("ZELTRIX.CFG"), old);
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
