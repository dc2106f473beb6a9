// The host devices as MACHINE.INI builds them: a tty that cannot be keyed is
// a start-up error, a record log counts the station's ticks through its end,
// and a crash still writes the release to every record log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/process/host_devices.h"
#include "platform/host/process/machine_ini.h"
#include "platform/hardware.h"
#include "platform/host/process/signals.h"
#include "platform/machine.h"

namespace platform::host {
namespace {

std::string TempDir() {
  // mkdtemp writes the final name over the X's, so the pattern must be a writable array and not a
  // literal.
  char pattern[] = "/tmp/host_devices_XXXXXX";
  return mkdtemp(pattern);
}

void RemoveAll(const std::string& dir) {
  std::string command = "rm -rf '" + dir + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// What follows "<tick> <microseconds> " on a log line.
std::string Value(const std::string& line) {
  // Skips two blanks: "12 0 key 0" gives "key 0". With a single blank the second find returns
  // npos, adding 1 wraps to 0, and the whole line comes back.
  std::size_t first = line.find(' ');
  return first == std::string::npos ? line : line.substr(line.find(' ', first + 1) + 1);
}

TEST(HostDevicesTest, ATtyWithoutModemLinesIsAStartUpErrorNamingTheDevice) {
  std::string dir = TempDir();
  // A pseudo terminal is a real tty but has no modem lines, so it passes as a terminal and has to
  // be refused for the missing lines. The master stays open until the end, as the slave's name is
  // good only while it exists.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string pty = ptsname(master);
  std::ofstream(dir + "/plain.txt") << "not a port\n";
  struct Row {
    std::string device;
    bool refused;
  } rows[] = {
      {pty, true}, {"/dev/null", true}, {dir + "/plain.txt", true},
      {dir + "/missing-adapter", false},  // retried while the station runs
  };
  for (const Row& row : rows) {
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(ParseMachineIni("COM1 = tty " + row.device + " ptt RTS\n", "MACHINE.INI", machine, error)) << error;
    HostDevices devices;
    bool built = devices.Build(machine, [] { return 0; }, error);
    EXPECT_EQ(built, !row.refused) << row.device << ": " << error;
    if (row.refused) {
      // Compared as a prefix, because the reason in the brackets comes from the system and differs
      // between a terminal, a null device and a plain file.
      std::string expected = "MACHINE.INI:1: " + row.device + ": no modem lines to key (not a serial port: ";
      EXPECT_EQ(error.substr(0, expected.size()), expected);
    }
  }
  close(master);
  RemoveAll(dir);
}

// The paddle's tty port tells the host of every contact change at once; a
// port that only keys or receives waits for the next batch.
TEST(HostDevicesTest, ThePaddlesTtyPortWakesTheHostOnEveryContactChange) {
  std::string dir = TempDir();
  MachineDescription machine;
  std::string error;
  ASSERT_TRUE(ParseMachineIni("COM1 = tty " + dir + "/rig\nCOM2 = tty " + dir + "/paddle\npaddle = COM2\nsound = none\n",
                              "MACHINE.INI", machine, error)) << error;
  HostDevices devices;
  ASSERT_TRUE(devices.Build(machine, [] { return 0; }, error)) << error;
  ASSERT_NE(devices.Tty(1), nullptr);
  ASSERT_NE(devices.Tty(2), nullptr);
  EXPECT_FALSE(devices.Tty(1)->WakesOnInputChange());
  EXPECT_TRUE(devices.Tty(2)->WakesOnInputChange());
  RemoveAll(dir);
}

TEST(HostDevicesTest, ARecordLogCountsTheStationsTicksThroughItsEnd) {
  std::string dir = TempDir();
  MachineDescription machine;
  std::string error;
  ASSERT_TRUE(ParseMachineIni("COM2 = record " + dir + "/keying.log key DTR ptt RTS lead 0 tail 100\nsound = none",
                              "MACHINE.INI", machine, error)) << error;
  ResetMachine(BiosConfigFor(machine));
  std::atomic<std::int64_t> micros{0};  // the host's record clock, which the end does not restart
  HostDevices devices;
  ASSERT_TRUE(devices.Build(machine, [&micros] { return micros.load(); }, error)) << error;
  devices.Start();
  auto tick = [&](std::int64_t us) {
    micros += us;
    TimerInterrupt();
  };
  for (int i = 0; i < 5; ++i) tick(54925);  // the BIOS clock, while the help screen waits
  micros = 0;
  SetTimerDivisor(0x1111);  // the station's fast tick
  tick(3662);
  PortOut(0x2FC, kMcrDtr);  // keyed in the foreground after tick 1
  for (int i = 0; i < 3; ++i) tick(3662);
  PortOut(0x2FC, 0);  // up after tick 4; PTT's tail of 27 ticks still counts
  tick(3662);
  SetTimerDivisor(0xFFFF);  // the station ends: the BIOS rate again, its count from 0
  tick(54925);
  micros += 1000;
  devices.KeyUpAndSilence();
  devices.Stop();  // the tail cut with the port
  std::vector<std::string> lines = Lines(dir + "/keying.log");
  RemoveAll(dir);
  EXPECT_EQ(lines, (std::vector<std::string>{"1 3662 01", "1 3662 ptt 1", "1 3662 key 1", "4 14648 00",
                                             "4 14648 key 0", "6 74235 00", "6 74235 ptt 0"}));
}

// A capture device named in the file that is not there stops the start in
// one line, as a sound device does; the default one, there or not, is
// waited for while the station runs (and so is one that does not answer:
// the end-to-end tests).
TEST(HostDevicesTest, ACaptureDeviceNamedThatIsNotThereIsAStartUpError) {
  struct Row {
    std::string line;
    bool refused;
  } rows[] = {
      {"COM3 = audio no_such_capture_device tone 700\n", true},
      {"COM3 = audio plughw:CARD=NoSuchCard,DEV=0\n", true},
      {"COM3 = audio\n", false},
      {"COM3 = audio tone auto line DSR\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(ParseMachineIni("# the receiver\n" + row.line, "MACHINE.INI", machine, error)) << error;
    HostDevices devices;
    EXPECT_EQ(devices.Build(machine, [] { return 0; }, error), !row.refused) << error;
    if (row.refused) {
      const std::string device = row.line.substr(13, row.line.find_first_of(" \n", 13) - 13);
      EXPECT_EQ(error.rfind("MACHINE.INI:2: cannot open capture device '" + device + "' (", 0), 0u) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos);
    }
  }
}

TEST(HostDevicesDeathTest, ACrashWritesTheReleaseToEveryRecordLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying child is the test run again: it finds the folder by its parent.
  auto folder = [](pid_t parent, int sig) { return "/tmp/host_devices_crash_" + std::to_string(parent) + "_" + std::to_string(sig); };
  const int signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
  for (int sig : signals) {
    // The child ends with 2, 3 or 4 if a step of its setup fails. None of these counts as killed
    // by the signal, so a broken setup cannot pass for a crash. The devices are static so that
    // they are still alive when the handler uses them.
    EXPECT_EXIT(
        {
          std::string dir = folder(getppid(), sig);
          if (mkdir(dir.c_str(), 0700) != 0) _exit(2);
          MachineDescription machine;
          std::string error;
          if (!ParseMachineIni("COM1 = record " + dir + "/plain.log\nCOM2 = record " + dir +
                                   "/ptt.log key RTS ptt DTR lead 0\nsound = none",
                               "MACHINE.INI", machine, error))
            _exit(3);
          ResetMachine(BiosConfigFor(machine));
          static HostDevices devices;
          if (!devices.Build(machine, [] { return 0; }, error)) _exit(4);
          devices.Start();
          PortOut(0x3FC, kMcrDtr);  // both keyed
          PortOut(0x2FC, kMcrDtr);
          TimerInterrupt();
          InstallCrashHandlers([](void* d) { static_cast<HostDevices*>(d)->EmergencyKeyUp(); }, &devices);
          raise(sig);
        },
        ::testing::KilledBySignal(sig), "");
  }
  // The children are dead by now, so the logs hold just what reached the file before the end. The
  // pid here is the one the children saw as their parent's.
  for (int sig : signals) {
    std::string dir = folder(getpid(), sig);
    std::vector<std::string> plain = Lines(dir + "/plain.log"), ptt = Lines(dir + "/ptt.log");
    // Removed before the checks, so a failed one leaves no folder behind.
    RemoveAll(dir);
    ASSERT_FALSE(plain.empty()) << "signal " << sig;
    EXPECT_EQ(Value(plain.back()), "00") << "signal " << sig;
    ASSERT_GE(ptt.size(), 3u) << "signal " << sig;
    // On the port with separate lines the key must drop before the PTT, so the order of the last
    // two entries matters: a transmitter must not lose its PTT while still keyed.
    std::vector<std::string> end = {Value(ptt[ptt.size() - 3]), Value(ptt[ptt.size() - 2]), Value(ptt.back())};
    EXPECT_EQ(end, (std::vector<std::string>{"00", "key 0", "ptt 0"})) << "signal " << sig;
  }
}

}  // namespace
}  // namespace platform::host
