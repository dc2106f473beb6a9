// ZELTRIX.CFG read at start-up and written at the exit, and the exit dialog.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/station_harness.h"
#include "files/config.h"
#include "files/screen_watch.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/hardware.h"
#include "platform/machine.h"
#include "platform/sim_machine.h"
#include "platform/video.h"
#include "ui/popups.h"

using namespace platform;
using harness::StartStation;

namespace {

// Entries 2 and 3 keep whatever MachineConfig gives them; the two address parameters reach COM1
// and COM2 alone. COM2 comes before COM1 in the parameter list, so Ports(2, 0) zeroes COM2 and
// Ports(2, 0x3F8) gives both ports the same address.
MachineConfig Ports(int count, std::uint16_t com2_base = 0x2F8, std::uint16_t com1_base = 0x3F8) {
  MachineConfig c;
  c.com_count = count;
  c.com_base[0] = com1_base;
  c.com_base[1] = com2_base;
  return c;
}

// The iterator gives names in no fixed order, so compare the result directly only where one name
// is expected. The save tests use it this way to show that no second file stays beside
// ZELTRIX.CFG.
std::vector<std::string> DirectoryNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

struct ReadRow {
  const char* name;
  std::string file;
  MachineConfig machine;
  int rx, tx;  // table indexes expected
  // RxLine codes as the rows pair them with the shown text: 4 is CTS, 5 is DSR, 6 is RI and 7 is
  // DCD.
  std::uint8_t line;
  const char *buffer_file, *macro_file;
  const char *rx_digit, *tx_digit, *line_shown;  // status line columns 39, 74, 41..43
};

// An empty file leaves receive entry 3, transmit entry 2 and CTS, so a row proves that a key was
// ignored by expecting those values again. A new row needs a value other than these to prove that
// a key was taken.
TEST(ReadConfigTest, LinesSetPortsLineAndFiles) {
  const MachineConfig four = Ports(4);
  // Across lines the last key wins: TXPORT1 and then TXPORT3 gives 3. Within one line the position
  // does not decide: RXPORT2 RXPORT1 gives 2, TXPORT4 TXPORT3 gives 4, and DCD CTS gives DCD. Keys
  // are found inside other words too, so PRINTER.MAC selects RI. The column limit shows in the
  // blanks: 38 of them and the 7 letters of RXPORT1 end at column 45, while 39 end at 46 and the
  // key is ignored. In the Ctrl-Z rows the escape stops at the T, which is no hex digit.
  const ReadRow rows[] = {
      {"TXPORT1 alone", "TXPORT1\r\n", four, 3, 1, 4, "", "", "3", "1", "CTS"},
      {"merged RXPORTTXPORT2", "RXPORTTXPORT2\r\nCTS\r\n", Ports(2), 3, 2, 4, "", "", "3", "2", "CTS"},
      {"PRINTER.MAC holds RI", "PRINTER.MAC\r\n", four, 3, 2, 6, "", "PRINTER.MAC", "3", "2", "RI "},
      {"CTS then DCD", "CTS\r\nDCD\r\n", four, 3, 2, 7, "", "", "3", "2", "DCD"},
      {"the five lines of a save", "RXPORT1\r\nTXPORT2\r\nCTS\r\nDAILY.MAC\r\nDAILY.BUF\r\n", four, 1, 2, 4,
       "DAILY.BUF", "DAILY.MAC", "1", "2", "CTS"},
      {"the later key of a group wins", "RXPORT2 RXPORT1 TXPORT4 TXPORT3\r\nDCD CTS\r\n", four, 2, 4, 7, "", "",
       "2", "4", "DCD"},
      {"a later line overrides", "TXPORT1\r\nTXPORT3\r\nDSR\r\nCTS\r\n", four, 3, 3, 4, "", "", "3", "3", "CTS"},
      {"case counts", "rxport1\r\ntxport1\r\ndcd\r\nx.buf\r\n", four, 3, 2, 4, "", "", "3", "2", "CTS"},
      {"a key ending at column 45 counts", std::string(38, ' ') + "RXPORT1\r\n", four, 1, 2, 4, "", "", "1", "2", "CTS"},
      {"a key beyond column 45 does not", std::string(39, ' ') + "RXPORT1\r\n", four, 3, 2, 4, "", "", "3", "2", "CTS"},
      {"Ctrl-Z ends the file", "TXPORT1\r\n\x1ATXPORT3\r\n", four, 3, 1, 4, "", "", "3", "1", "CTS"},
      {"no line end after the last line", "DSR\r\nTXPORT4", four, 3, 4, 5, "", "", "3", "4", "DSR"},
      {"a missing buffer file", "GONE.BUF\r\n", four, 3, 2, 4, "GONE.BUF", "", "3", "2", "CTS"},
      {"a twelve-character name", "BUFFERS1.BUF\r\n", four, 3, 2, 4, "BUFFERS1.BUF", "", "3", "2", "CTS"},
      {"a longer name is cut to twelve", "CONTEST-2024.MAC\r\n", four, 3, 2, 4, "", "CONTEST-2024", "3", "2", "CTS"},
      {"a port of the default table on a smaller BIOS", "RXPORT4\r\nTXPORT3\r\n", Ports(2), 4, 3, 4, "", "", "4",
       "3", "CTS"},
      {"an empty file", "", four, 3, 2, 4, "", "", "3", "2", "CTS"},
      {"LF line ends", "RXPORT1\nTXPORT4\nDSR\nDAILY.MAC\n", four, 1, 4, 5, "", "DAILY.MAC", "1", "4", "DSR"},
      {"CR line ends", "RXPORT2\rTXPORT1\rDCD", four, 2, 1, 7, "", "", "2", "1", "DCD"},
      {"LF, CR LF and Ctrl-Z", "TXPORT3\nRXPORT4\r\n\x1ATXPORT1\n", four, 4, 3, 4, "", "", "4", "3", "CTS"},
  };
  for (const ReadRow& r : rows) {
    SimMachine sim(r.machine);
    // The file has to be there before StartStation, because the configuration is read during
    // start-up.
    sim.WriteFile("ZELTRIX.CFG", r.file);
    Station s;
    StartStation(sim, s);
    // The ports are compared through the station's own tables instead of fixed addresses, so the
    // check also holds for entries beyond the machine's port count, such as RXPORT4 on a machine
    // with two ports.
    EXPECT_EQ(s.RxPort, s.RxPortTable[r.rx]) << r.name;
    EXPECT_EQ(s.TxPort, s.TxPortTable[r.tx]) << r.name;
    EXPECT_EQ(s.RxLine, r.line) << r.name;
    EXPECT_EQ(s.RxLineName, "CTS") << r.name;  // only the keys change the shown name's copy
    EXPECT_EQ(s.BufferFileName.str(), r.buffer_file) << r.name;
    EXPECT_EQ(s.MacroFileName.str(), r.macro_file) << r.name;
    // Reading the settings must not count as changing them; otherwise the exit dialog would ask to
    // save after a start that altered nothing.
    EXPECT_FALSE(s.SettingsChanged) << r.name;
    // Text takes the row first and then the first and last column, whereas Attr and Char take the
    // column first.
    EXPECT_EQ(sim.Text(24, 39, 39), r.rx_digit) << r.name;
    EXPECT_EQ(sim.Text(24, 74, 74), r.tx_digit) << r.name;
    EXPECT_EQ(sim.Text(24, 41, 43), r.line_shown) << r.name;
    EXPECT_EQ(sim.Text(22, 51, 76), "CONFIG  FILE:  ZELTRIX.CFG") << r.name;
  }
}

TEST(ReadConfigTest, FileNamesAreShownInTheirFields) {
  SimMachine sim;
  sim.WriteFile("ZELTRIX.CFG", "BUFFERS1.BUF\r\nPRINTER.MAC\r\n");
  Station s;
  StartStation(sim, s);
  // The label takes 15 columns from 51, so the name begins at 66. Twelve characters reach 77, and
  // blanks fill the field up to 79.
  EXPECT_EQ(sim.Text(20, 51, 79), "BUFFERS FILE:  BUFFERS1.BUF  ");
  EXPECT_EQ(sim.Text(21, 51, 79), "MACROS  FILE:  PRINTER.MAC   ");
  for (int x = 66; x <= 77; ++x) EXPECT_EQ(sim.Attr(x, 20), 0x0F) << "column " << x;
  // The field ends at 79, so writing the longest name must leave the last screen column blank.
  EXPECT_EQ(sim.Char(80, 20), ' ');
}

TEST(ReadConfigTest, LoadsTheNamedFilesAndRedrawsTheirBars) {
  SimMachine sim;
  sim.WriteFile("daily.buf", "!1\r\nCQ TEST\r\n");  // found without regard to case
  sim.WriteFile("DAILY.MAC", "5NN\r\n");
  sim.WriteFile("ZELTRIX.CFG", "DAILY.MAC\r\nDAILY.BUF\r\n");
  Station s;
  StartStation(sim, s);
  EXPECT_EQ(s.Buffers[1], "CQ TEST");
  EXPECT_EQ(s.BufferCount, 1);
  // The first line of a macro file lands in slot 4; slots 1 to 3 belong to the correspondent's
  // call, report and name.
  EXPECT_EQ(s.MacroSlots[4], "5NN");
  EXPECT_EQ(sim.Text(20, 3, 4), "F1");
  EXPECT_EQ(sim.Attr(3, 20), 10);        // a buffer with text
  EXPECT_EQ(sim.Text(20, 9, 10), "  ");  // only the boxes the file names
  // Slot 4 stands at column 3 * 4 - 1 = 11 of the macro bar.
  EXPECT_EQ(sim.Attr(11, 22), 15);       // macro label "3"
  EXPECT_EQ(sim.Text(20, 66, 74), "DAILY.BUF");
  EXPECT_EQ(sim.Text(21, 66, 74), "DAILY.MAC");
}

// Several lines naming files: what loading each in turn gives. An unreadable
// file is reported once and keeps its name (in the field and in the next
// save), as a missing one does.
TEST(ReadConfigTest, SeveralNamedFilesEndAsIfLoadedInTurn) {
  struct Row {
    const char* what;
    std::string file;
    const char* buffer_name;  // BufferFileName, and the field's text
    const char* buffer_1;
    // The count follows the file named last, while the texts stay from the last file that loaded.
    // A.BUF and then GONE.BUF therefore gives AAA in buffer 1 but a count of 0.
    int count;
    const char* macro_name;
    const char* slot_4;
    int messages;  // keys the message boxes took
  } rows[] = {
      {"the later file wins", "A.BUF\r\nB.BUF\r\nA.MAC\r\nB.MAC\r\n", "B.BUF", "BBB", 2, "B.MAC", "B5", 0},
      {"back to the first", "A.BUF\r\nB.BUF\r\nA.BUF\r\n", "A.BUF", "AAA", 1, "", "", 0},
      {"a missing file after a loaded one", "A.BUF\r\nGONE.BUF\r\nA.MAC\r\nGONE.MAC\r\n", "GONE.BUF", "AAA", 0,
       "GONE.MAC", "A4", 0},
      {"a loaded file after a missing one", "GONE.BUF\r\nB.BUF\r\n", "B.BUF", "BBB", 2, "", "", 0},
      {"an unreadable file after a loaded one", "A.BUF\r\nLOCKED.BUF\r\nA.MAC\r\nLOCKED.MAC\r\n", "LOCKED.BUF",
       "AAA", 0, "LOCKED.MAC", "A4", 2},
      {"an unreadable file alone", "LOCKED.BUF\r\n", "LOCKED.BUF", "", 0, "", "", 1},
      {"unreadable, then missing", "A.BUF\r\nLOCKED.BUF\r\nGONE.BUF\r\n", "GONE.BUF", "AAA", 0, "", "", 1},
      {"missing, then unreadable", "A.BUF\r\nGONE.BUF\r\nLOCKED.BUF\r\n", "LOCKED.BUF", "AAA", 0, "", "", 1},
      {"a loaded file after an unreadable one", "LOCKED.BUF\r\nB.BUF\r\n", "B.BUF", "BBB", 2, "", "", 1},
      {"one file named on every line", "A.BUF\r\nA.BUF\r\nA.BUF\r\nLOCKED.BUF\r\nLOCKED.BUF\r\n", "LOCKED.BUF",
       "AAA", 0, "", "", 1},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    sim.WriteFile("A.BUF", "!1\r\nAAA\r\n");
    // Two sections, with buffer 2 first, make B.BUF recognisable: a count of 2 and BBB in buffer 1
    // mean B was loaded last, while a count of 1 and AAA mean A was. The digit after the
    // exclamation mark picks the buffer, not the order in the file.
    sim.WriteFile("B.BUF", "!2\r\nBB\r\n!1\r\nBBB\r\n");
    sim.WriteFile("A.MAC", "A4\r\n");
    sim.WriteFile("B.MAC", "B5\r\n");
    // The skip leaves the whole test, not just this row, when such a file cannot be made here.
    if (!testing_files::MakeUnreadable(sim, "LOCKED.BUF") || !testing_files::MakeUnreadable(sim, "LOCKED.MAC"))
      GTEST_SKIP() << "no unreadable file here";
    sim.WriteFile("ZELTRIX.CFG", r.file);
    // Start-up waits at each message box, so the keys must be queued beforehand. One key per
    // expected message lets the KeysLeft check reveal a box that did not appear.
    for (int i = 0; i < r.messages; ++i) sim.Key('x');
    Station s;
    StartStation(sim, s);
    EXPECT_EQ(sim.KeysLeft(), 0u) << r.what << ": each message took its key, the help its own";
    EXPECT_EQ(s.BufferFileName.str(), r.buffer_name) << r.what;
    // Padding with 14 blanks and cutting at 14 compares the whole field, so the tail of a longer
    // name shown earlier would be noticed. B.BUF becomes 5 letters and 9 blanks.
    EXPECT_EQ(sim.Text(20, 66, 79), (std::string(r.buffer_name) + "              ").substr(0, 14)) << r.what;
    EXPECT_EQ(s.Buffers[1].str(), r.buffer_1) << r.what;
    EXPECT_EQ(s.BufferCount, r.count) << r.what;
    EXPECT_EQ(s.MacroFileName.str(), r.macro_name) << r.what;
    if (*r.macro_name) {  // else the field keeps its start-up text
      EXPECT_EQ(sim.Text(21, 66, 79), (std::string(r.macro_name) + "              ").substr(0, 14)) << r.what;
    }
    EXPECT_EQ(s.MacroSlots[4].str(), r.slot_4) << r.what;
    // Saving straight from this station shows which names the next start would get. The assertion
    // stops here on an error, since the file would then still hold the row's own text.
    ASSERT_EQ(WriteConfig(s), kDosOk) << r.what;
    // The save puts the macro name before the buffer name, and an empty name adds no line.
    std::string names;
    if (*r.macro_name) names += std::string(r.macro_name) + "\r\n";
    if (*r.buffer_name) names += std::string(r.buffer_name) + "\r\n";
    // No row names a port or a line, so the first three lines are the start values.
    EXPECT_EQ(sim.ReadFile("ZELTRIX.CFG"), "RXPORT3\r\nTXPORT2\r\nCTS\r\n" + names) << r.what;
  }
}

// The count goes up by one per line read, blank and unknown lines included, on the port selected
// once that line's key has been applied. With CTS, RXPORT1 and DSR the first write goes to COM3,
// the start value, and the next two go to COM1, which gives {2, 0, 1, 0}.
TEST(ReadConfigTest, EveryLineClearsRtsOnTheReceivePortOfTheMoment) {
  struct Row {
    const char* name;
    const char* file;
    std::vector<std::size_t> writes;  // to COM1..COM4
  } rows[] = {
      {"TXPORT1 alone", "TXPORT1\r\n", {0, 0, 1, 0}},
      {"a port change on the second line", "CTS\r\nRXPORT1\r\nDSR\r\n", {2, 0, 1, 0}},
      {"lines that match nothing", "hello\r\n\r\nworld\r\n", {0, 0, 3, 0}},
      {"an empty file", "", {0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    // These are the modem control registers of COM1 to COM4, each at the port's base plus 4. Bit 0
    // is DTR and bit 1 is RTS.
    for (std::uint16_t mcr : {0x3FC, 0x2FC, 0x3EC, 0x2EC}) PortOut(mcr, 0x03);  // DTR and RTS on
    // Without this the four preparing writes would be counted along with those of start-up.
    sim.ClearLogs();
    sim.WriteFile("ZELTRIX.CFG", r.file);
    Station s;
    StartStation(sim, s);
    for (int com = 1; com <= 4; ++com) {
      EXPECT_EQ(sim.McrLog(com).size(), r.writes[com - 1]) << r.name << " COM" << com;
      // Clearing RTS (0x02) in 0x03 leaves 0x01, so DTR has to stay on.
      for (const McrWrite& w : sim.McrLog(com)) EXPECT_EQ(w.value, 0x01) << r.name << " COM" << com;
    }
  }
}

TEST(ReadConfigTest, ANameWithAPathIsNotLookedForOutsideTheFolder) {
  SimMachine sim;
  std::filesystem::create_directory(sim.Directory() + "/SUB");
  // The file really exists under SUB, so an empty result for SUB/X.BUF comes from the path in the
  // name and not from a missing file.
  sim.WriteFile("SUB/X.BUF", "!1\r\nCQ\r\n");
  sim.WriteFile("ZELTRIX.CFG", "SUB/X.BUF\r\n");
  for (const char* name : {"SUB/X.BUF", "SUB\\X.BUF", "./X.BUF", "../X.BUF"}) {
    EXPECT_EQ(FindInCurrentDirectory(name), "") << name;
    TextFile f;
    EXPECT_EQ(OpenForReading(f, name), kDosFileNotFound) << name;
  }
  Station s;
  StartStation(sim, s);
  // The name is kept although nothing was loaded, just as for a missing file.
  EXPECT_EQ(s.BufferFileName, "SUB/X.BUF");
  EXPECT_EQ(s.Buffers[1], "");
}

TEST(ReadConfigTest, AFileThatCannotBeReadEndsTheStation) {
  SimMachine sim;
  std::filesystem::create_symlink("/proc/self/mem", sim.Directory() + "/ZELTRIX.CFG");  // every read fails
  // The link must count as a present file, so that the failure below comes from reading it.
  ASSERT_TRUE(ConfigPresent());
  Station s;
  try {
    // In the simulation a fatal end arrives as a SimFatal exception carrying the exit code and the
    // message, so the test can inspect both without ending the process.
    StartStation(sim, s);
    FAIL() << "start-up went on";
  } catch (const SimFatal& e) {
    EXPECT_EQ(e.code, kDiskReadError);
    EXPECT_STREQ(e.what(), "Error 100: disk read error (ZELTRIX.CFG)");
  }
}

// Runs Body in a child process without the rights that would let it past
// permissions (tests may run as root), and ends the child with its result.
void AsUnprivilegedChild(const std::function<int()>& body) {
  // The group has to go first, because after setuid the process no longer has the right to change
  // it. Code 99 differs from the codes the death tests expect (5 and 1), so a failed change of
  // user cannot pass as a result.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
  // _exit runs no destructors and no exit handlers, so the child leaves alone its forked copies of
  // the parent's objects, the simulated machine among them.
  _exit(body());
}

TEST(ReadConfigDeathTest, AFileThatCannotBeOpenedEndsTheStation) {
  // The fast style forks at the EXPECT_EXIT and goes on with the folder and file prepared here.
  // The threadsafe style would start the test program again and repeat the preparation.
  GTEST_FLAG_SET(death_test_style, "fast");
  SimMachine sim;
  sim.WriteFile("ZELTRIX.CFG", "TXPORT1\r\n");
  chmod((sim.Directory() + "/ZELTRIX.CFG").c_str(), 0);
  // The other user needs search permission on the folder to see the file at all; then opening it
  // is what gets refused, not finding it.
  chmod(sim.Directory().c_str(), 0755);
  EXPECT_EXIT(AsUnprivilegedChild([&] {
                Station s;
                try {
                  StartStation(sim, s);
                } catch (const SimFatal& e) {
                  // EXPECT_EXIT matches its pattern against the child's stderr, so the message has
                  // to be printed there. The code goes back as the exit status, and 0 would mean
                  // that start-up went on.
                  std::fprintf(stderr, "%s\n", e.what());
                  return e.code;
                }
                return 0;
              }),
              ::testing::ExitedWithCode(kDosAccessDenied), "Error 5: file access denied \\(ZELTRIX\\.CFG\\)");
}

struct WriteRow {
  const char* name;
  MachineConfig machine;
  // Changes the station between start-up and save; a null entry saves the start values as they
  // are.
  std::function<void(Station&)> set;
  std::string bytes;
  // These may differ from the ports that were saved: entry 4 on a machine with two ports is
  // written without a digit and comes back as the start value 3.
  int rx_back, tx_back;  // table indexes after reading the file on the same machine
};

TEST(WriteConfigTest, WritesWhatTheNextStartReadsBack) {
  // A port without a number on the machine is written as its bare key with no digit and no line
  // end, so the next key joins the same line: RXPORTTXPORT2 with two ports, RXPORTTXPORTDSR with
  // none. DSR is still found in the joined line when it is read back. With two entries at one
  // address both numbers are written, each with a line end; the reader takes TXPORT1, and the lone
  // 2 matches no key.
  const WriteRow rows[] = {
      {"the five lines", Ports(4),
       [](Station& s) {
         s.RxPort = s.RxPortTable[1];
         s.MacroFileName = "DAILY.MAC";
         s.BufferFileName = "DAILY.BUF";
       },
       "RXPORT1\r\nTXPORT2\r\nCTS\r\nDAILY.MAC\r\nDAILY.BUF\r\n", 1, 2},
      {"start values, two ports", Ports(2), nullptr, "RXPORTTXPORT2\r\nCTS\r\n", 3, 2},
      {"no serial port", Ports(0), [](Station& s) { s.RxLine = 5; }, "RXPORTTXPORTDSR\r\n", 3, 2},
      {"an unnumbered receive port is not restored", Ports(2), [](Station& s) { s.RxPort = s.RxPortTable[4]; },
       "RXPORTTXPORT2\r\nCTS\r\n", 3, 2},
      {"a BIOS entry of 0", Ports(2, 0),
       [](Station& s) {
         s.RxPort = s.RxPortTable[2];
         s.RxLine = 7;
       },
       "RXPORT2\r\nTXPORT2\r\nDCD\r\n", 2, 2},
      {"two entries with one address", Ports(2, 0x3F8), [](Station& s) { s.TxPort = s.TxPortTable[2]; },
       "RXPORTTXPORT1\r\n2\r\nCTS\r\n", 3, 1},
      {"RI and only a buffer file", Ports(4),
       [](Station& s) {
         s.RxLine = 6;
         s.TxPort = s.TxPortTable[4];
         s.BufferFileName = "X.BUF";
       },
       "RXPORT3\r\nTXPORT4\r\nRI\r\nX.BUF\r\n", 3, 4},
  };
  for (const WriteRow& r : rows) {
    std::string file;
    // Declared outside the inner block because it must outlive the first machine: the station read
    // back is compared with it.
    Station written;
    {
      SimMachine sim(r.machine);
      // The longer old text would leave a tail behind if the save wrote over it without shortening
      // the file. It holds no key, so the station still begins with its start values.
      sim.WriteFile("ZELTRIX.CFG", "an older file, longer than the new one\r\n");
      StartStation(sim, written);
      if (r.set) r.set(written);
      EXPECT_EQ(WriteConfig(written), kDosOk) << r.name;
      file = sim.ReadFile("ZELTRIX.CFG");
      EXPECT_EQ(file, r.bytes) << r.name;
      // Nothing but the configuration may remain in the folder, so a helper file used while saving
      // would have to be gone by now.
      EXPECT_EQ(DirectoryNames(sim.Directory()), std::vector<std::string>{"ZELTRIX.CFG"}) << r.name;
    }
    SimMachine sim(r.machine);
    sim.WriteFile("ZELTRIX.CFG", file);
    Station s;
    StartStation(sim, s);
    EXPECT_EQ(s.RxPort, s.RxPortTable[r.rx_back]) << r.name;
    EXPECT_EQ(s.TxPort, s.TxPortTable[r.tx_back]) << r.name;
    EXPECT_EQ(s.RxLine, written.RxLine) << r.name;
    // DAILY.BUF, DAILY.MAC and X.BUF do not exist on the second machine, so these two checks rely
    // on a missing file keeping its name.
    EXPECT_EQ(s.BufferFileName, written.BufferFileName.view()) << r.name;
    EXPECT_EQ(s.MacroFileName, written.MacroFileName.view()) << r.name;
  }
}

// A key for the script: a character, or an extended code after a 0.
struct Key {
  char ch;
  std::uint8_t scan = 0;
};
// Key number i, counted from 0, arrives at first_at + i * step ticks. With a step of 0 they share
// one tick; with a step of 10 five keys arrive at 0, 10, 20, 30 and 40.
void Script(SimMachine& sim, const std::vector<Key>& keys, std::uint64_t first_at = 0, std::uint64_t step = 0) {
  std::uint64_t at = first_at;
  for (const Key& k : keys) {
    if (k.ch == 0) {
      sim.Extended(k.scan, at);
    } else {
      sim.Key(k.ch, at);
    }
    at += step;
  }
}

// y, Y and Enter mean yes, and the other keys tried mean no. The second question appears only
// after a yes with changed settings, and a no there skips the save but still quits.
TEST(ExitDialogTest, AnswersToTheTwoQuestions) {
  struct Row {
    const char* name;
    bool changed;
    std::vector<Key> keys;
    bool quit, saved;
  } rows[] = {
      {"y", false, {{'y'}}, true, false},
      {"Y", false, {{'Y'}}, true, false},
      {"Enter", false, {{13}}, true, false},
      {"n", false, {{'n'}}, false, false},
      {"Esc", false, {{27}}, false, false},
      {"blank", false, {{' '}}, false, false},
      {"an extended key", false, {{0, kKeyF1}}, false, false},
      {"y after a change, then y", true, {{'y'}, {'y'}}, true, true},
      {"Y after a change, then Enter", true, {{'Y'}, {13}}, true, true},
      {"Enter after a change, then Y", true, {{13}, {'Y'}}, true, true},
      {"y after a change, then n", true, {{'y'}, {'n'}}, true, false},
      {"y after a change, then Esc", true, {{'y'}, {27}}, true, false},
      {"y after a change, then an extended key", true, {{'y'}, {0, kKeyAltX}}, true, false},
      {"n after a change", true, {{'n'}}, false, false},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    Station s;
    StartStation(sim, s);
    // Set after start-up, so that the row alone decides whether the second question is asked.
    s.SettingsChanged = r.changed;
    auto screen = harness::Screen();
    Script(sim, r.keys);
    ExitDialog(s);
    EXPECT_EQ(s.QuitRequested, r.quit) << r.name;
    EXPECT_EQ(s.Mode, r.quit ? ModeIdle : ModeReceive) << r.name;
    EXPECT_EQ(CursorVisible(), r.quit) << r.name;
    // No configuration existed at the start, so finding one proves that this dialog saved it.
    EXPECT_EQ(sim.FileExists("ZELTRIX.CFG"), r.saved) << r.name;
    EXPECT_EQ(s.SaveError, kDosOk) << r.name;
    EXPECT_EQ(PopupDepth(), r.quit && r.changed ? 1 : 0) << r.name;  // the SAVE popup stays up
    if (!r.quit) {
      // After a no the operator goes on working, so the popup must give back the characters and
      // attributes it covered.
      EXPECT_EQ(harness::Screen(), screen) << r.name;
    }
  }
}

TEST(ExitDialogTest, AsksToQuitThenToSave) {
  SimMachine sim;
  Station s;
  StartStation(sim, s);
  s.SettingsChanged = true;
  auto screen = harness::Screen();
  // The answers arrive at 5 and 15 ticks. The snapshot at 3 thus catches the first question and
  // the one at 10 the second, so changing one of these times means checking the others.
  harness::WaitSnapshot quit(s, 3);
  harness::WaitSnapshot save(s, 10);
  sim.Key('y', sim.Ticks() + 5);
  sim.Key('n', sim.Ticks() + 15);
  ExitDialog(s);
  ASSERT_TRUE(quit.taken);
  ASSERT_TRUE(save.taken);

  EXPECT_EQ(quit.Text(12, 21, 21), "\xC9");
  EXPECT_EQ(quit.Text(12, 39, 44), " EXIT ");
  EXPECT_EQ(quit.Attr(40, 12), 12);
  EXPECT_EQ(quit.Attr(21, 12), 14);
  EXPECT_EQ(quit.Text(13, 22, 61), "   Do you really want to quit ?  (Y/N)  ");
  // The text begins at column 22 and the Y is its 35th character, so the cursor stands at 22 + 34
  // = 56.
  EXPECT_EQ(quit.console.cursor_x, 56);  // on the Y
  EXPECT_EQ(quit.console.cursor_y, 13);
  EXPECT_EQ(quit.mode, ModeIdle);
  EXPECT_TRUE(quit.cursor_visible);

  for (int x = 1; x <= 80; ++x) {  // the EXIT popup is gone
    // A cell takes two bytes, character and then attribute, in rows of 80 counted from 1. Column 1
    // of row 12 is at 11 * 80 * 2 = 1760.
    std::size_t cell = ((12 - 1) * 80 + (x - 1)) * 2;
    EXPECT_EQ(save.Char(x, 12), screen[cell]) << "column " << x;
    EXPECT_EQ(save.Attr(x, 12), screen[cell + 1]) << "column " << x;
  }
  EXPECT_EQ(save.Text(14, 39, 44), " SAVE ");
  EXPECT_EQ(save.Text(15, 22, 61), "   Save changes to .CFG file  ?  (Y/N)  ");
  EXPECT_EQ(save.console.cursor_x, 56);
  EXPECT_EQ(save.console.cursor_y, 15);
  EXPECT_FALSE(sim.FileExists("ZELTRIX.CFG"));
}

TEST(ExitDialogTest, EscAltXAndCtrlCOpenIt) {
  for (Key k : {Key{27}, Key{0, kKeyAltX}, Key{3}}) {
    SimMachine sim;
    Station s;
    StartStation(sim, s);
    // The x after the answer must not be consumed. KeysLeft shows that the script has delivered
    // it, and KeyPressed that it still waits in the keyboard.
    Script(sim, {k, {'y'}, {'x'}});
    ReceiveCommands(s);
    EXPECT_TRUE(s.QuitRequested) << int(k.ch) << "/" << int(k.scan);
    EXPECT_EQ(sim.KeysLeft(), 0u);
    EXPECT_TRUE(KeyPressed()) << "a key typed after the answer is left waiting";
  }
}

TEST(ExitDialogTest, AWholeRunSavesAChangedPortAndSaysFarewell) {
  SimMachine sim(Ports(4));
  // Spaced 10 ticks apart, the keys leave the opening screen, choose receive port 1, open the exit
  // dialog and answer both questions with yes.
  Script(sim, {{' '}, {0, kKeyAlt1}, {27}, {'y'}, {'y'}}, 0, 10);
  Station s;
  // Taken before the run, so that the check at the end can prove the shutdown put this very vector
  // back.
  Vector bios = GetTimerVector();
  EXPECT_EQ(RunStation(s), 0);
  EXPECT_EQ(sim.ReadFile("ZELTRIX.CFG"), "RXPORT1\r\nTXPORT2\r\nCTS\r\n");
  EXPECT_EQ(sim.Text(1, 1, 19), "73 de Vok - QZ9QZ! ");
  // Row 2 is where the report of a failed save would stand, so after a good save it must be blank.
  EXPECT_EQ(sim.Text(2), std::string(80, ' '));
  EXPECT_EQ(GetTimerVector(), bios);
}

// A save that fails keeps the old file whole, and the one-line report comes
// after the shutdown has given the machine back.
TEST(FailedSaveDeathTest, KeepsTheOldFileAndReportsAfterTheShutdown) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Row {
    const char* name;
    // Runs in the child before it gives up its rights, while it may still change modes. The
    // read-only file in a writable folder matters on its own: the folder would permit swapping in
    // a new file, yet the save must respect the file's own mode.
    std::function<void(const std::string& dir)> in_child;
    const char* report;
  } rows[] = {
      {"read-only file in a read-only folder",
       [](const std::string& dir) {
         chmod((dir + "/ZELTRIX.CFG").c_str(), 0444);
         chmod(dir.c_str(), 0555);
       },
       "ZELTRIX\\.CFG not saved: error 5 \\(file access denied\\)"},
      {"read-only file, in a folder the user may write",
       [](const std::string& dir) { chmod((dir + "/ZELTRIX.CFG").c_str(), 0444); },
       "ZELTRIX\\.CFG not saved: error 5 \\(file access denied\\)"},
      {"full disk",
       [](const std::string&) {
         // By default SIGXFSZ ends a process that writes past its file size limit. Ignored, it
         // lets the write fail with an error that the save can report.
         signal(SIGXFSZ, SIG_IGN);
         rlimit limit;
         getrlimit(RLIMIT_FSIZE, &limit);
         // Eight bytes are too few even for the first line, since RXPORT1 with CR and LF takes
         // nine. Only the soft limit is lowered, so the child can raise it again later.
         limit.rlim_cur = 8;
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       "ZELTRIX\\.CFG not saved: error 101 \\(disk write error\\)"},
  };
  // Differs from the start values and from the receive port chosen by the script, so a partial or
  // completed save would show in the comparison.
  const std::string old = "RXPORT2\r\nTXPORT1\r\nDSR\r\n";
  for (const Row& r : rows) {
    SimMachine sim(Ports(4));
    sim.WriteFile("ZELTRIX.CFG", old);
    chmod(sim.Directory().c_str(), 0777);  // writable for the unprivileged child
    // Anyone may write the file at first, so a refusal in the child comes from in_child alone.
    chmod((sim.Directory() + "/ZELTRIX.CFG").c_str(), 0666);
    Script(sim, {{' '}, {0, kKeyAlt1}, {27}, {'y'}, {'y'}}, 0, 10);
    EXPECT_EXIT(
        {
          r.in_child(sim.Directory());
          AsUnprivilegedChild([&] {
            Vector bios = GetTimerVector();
            Station s;
            int rc = RunStation(s);
            rlimit limit;  // the report goes to a file too
            getrlimit(RLIMIT_FSIZE, &limit);
            // Raising the soft limit to the hard one needs no special rights. With 8 bytes still
            // in force the line below would be cut off in the file that captures stderr.
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_FSIZE, &limit);
            // Collects the screen and machine state after the shutdown in one line, as the parent
            // cannot look into the child's simulated machine. The expected pattern allows blanks
            // after the report because row 2 is read to column 80.
            std::fprintf(stderr, "[%s][%s] divisor %u, vector %s, cursor %s\n", sim.Text(1, 1, 18).c_str(),
                         sim.Text(2, 1, 80).c_str(), TimerDivisor(), GetTimerVector() == bios ? "restored" : "kept",
                         CursorVisible() ? "shown" : "hidden");
            return rc;
          });
        },
        ::testing::ExitedWithCode(1),
        std::string("\\[73 de Vok - QZ9QZ!\\]\\[") + r.report + " *\\] divisor 65535, vector restored, cursor shown")
        << r.name;
    // The modes set in the child stay on disk, and the first row leaves the folder read-only.
    // Write permission has to return before files in it can be removed.
    chmod(sim.Directory().c_str(), 0755);
    EXPECT_EQ(sim.ReadFile("ZELTRIX.CFG"), old) << r.name;
    EXPECT_EQ(DirectoryNames(sim.Directory()), std::vector<std::string>{"ZELTRIX.CFG"}) << r.name;
  }
}

}  // namespace
