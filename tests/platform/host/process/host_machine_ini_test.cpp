// MACHINE.INI: good lines and what they describe, bad lines and their one-line
// errors, the BIOS table a description gives, the default without the file.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "platform/dos.h"
#include "platform/host/process/host_devices.h"
#include "platform/host/process/machine_ini.h"
#include "platform/machine.h"

namespace platform::host {
namespace {

// Runs MACHINE.INI text through the parser and compares the resulting description, rendered back
// to a short string, or the exact one-line error. Tests that need no folder pass text straight to
// ParseMachineIni. The others write a real file into a temporary working folder, call
// LoadMachineDescription and, where files and devices are to be opened, hand the result to
// HostDevices::Build. Problems of syntax therefore surface while parsing or loading, and problems
// of a named file or device while building. The working directory and the reset machine are shared
// by the whole process, so tests that change them put them back.
std::string LineName(std::uint8_t bit) {
  switch (bit) {
    case kMsrCts: return "CTS";
    case kMsrDsr: return "DSR";
    case kMsrRi: return "RI";
    case kMsrDcd: return "DCD";
  }
  return "?";
}

// Renders a port as canonical text, so that a table row can check the kind and its options with
// one string comparison. Defaults are written out and options come in a fixed order: "COM4 =
// replay contact.txt" becomes "replay contact.txt line CTS clock tick". Changing a word here
// changes what the tables below must expect.
std::string Describe(const PortDescription& p) {
  std::ostringstream s;
  std::string options = " line " + LineName(p.line_bit) + (p.clock == LineClock::kWall ? " clock wall" : " clock tick");
  switch (p.kind) {
    case PortKind::kNone: return "none";
    case PortKind::kTty: return "tty " + p.path;
    case PortKind::kRecord: return "record " + p.path;
    case PortKind::kReplay: return "replay " + p.path + options;
    // A contacts port shows no line, because the paddle's dot and dash say which lines it drives.
    // Only its clock is its own, so the shared options string does not fit here.
    case PortKind::kContacts: return "contacts " + p.path + (p.clock == LineClock::kWall ? " clock wall" : " clock tick");
    case PortKind::kPractice:
      s << "practice " << p.practice.wpm << " spread " << p.practice.spread_percent << options;
      return s.str();
    case PortKind::kAudio:
    case PortKind::kWav:
      // A tone of 0 stands for "auto", which is also what a line without a tone gives. The
      // stream's default number format drops a needless fraction, so 700 prints as "700" and 650.5
      // as "650.5".
      s << (p.kind == PortKind::kAudio ? "audio " : "wav ") << p.path << " tone " << p.tone_hz << " line "
        << LineName(p.line_bit);
      // Live audio takes no clock option (the parser answers "unexpected 'clock'"), so a clock is
      // shown for a WAV file alone.
      if (p.kind == PortKind::kWav) s << (p.clock == LineClock::kWall ? " clock wall" : " clock tick");
      return s.str();
  }
  return "?";
}

// The rows fix what the parser forgives: keys, port types and option words in any case, options in
// any order, spaces around the line, a trailing carriage return and one UTF-8 mark at the start.
// File and device names keep their case, as "Contact.WAV" shows. A # opens a comment after white
// space but belongs to the name inside a word, so "usb-#1" survives whole.
TEST(HostMachineIniTest, GoodLinesDescribeTheirPort) {
  // The com field counts from 1 as the file does, while machine.com counts from 0; hence the
  // row.com - 1 below.
  struct Row { const char* text; int com; const char* described; } rows[] = {
      {"COM1 = tty /dev/ttyUSB0", 1, "tty /dev/ttyUSB0"},
      {"  com2=record keying.log  ", 2, "record keying.log"},
      {"Com3 = practice 20", 3, "practice 20 spread 0 line CTS clock tick"},
      {"COM3 = PRACTICE 25.5 Spread 10 LINE dcd Clock WALL", 3, "practice 25.5 spread 10 line DCD clock wall"},
      {"COM3 = practice 18 clock wall line RI spread 0", 3, "practice 18 spread 0 line RI clock wall"},
      {"COM3 = practice 1 spread 100", 3, "practice 1 spread 100 line CTS clock tick"},
      {"COM3 = practice 100", 3, "practice 100 spread 0 line CTS clock tick"},
      {"COM4 = replay contact.txt", 4, "replay contact.txt line CTS clock tick"},
      {"COM4 = replay contact.txt line DSR clock wall", 4, "replay contact.txt line DSR clock wall"},
      {"COM4 = replay contact.txt clock Ticks", 4, "replay contact.txt line CTS clock tick"},
      {"COM4 = none", 4, "none"},
      {"COM1 = tty /dev/ttyUSB0   # the rig's adapter", 1, "tty /dev/ttyUSB0"},
      {"COM1 = tty /dev/serial/by-id/usb-#1", 1, "tty /dev/serial/by-id/usb-#1"},
      {"COM2 = record keying.log\r", 2, "record keying.log"},
      {"COM3 = audio", 3, "audio default tone 0 line CTS"},
      {"COM3 = Audio plughw:CARD=Device,DEV=0 TONE 700 line dsr", 3, "audio plughw:CARD=Device,DEV=0 tone 700 line DSR"},
      {"COM3 = audio tone auto line DCD", 3, "audio default tone 0 line DCD"},
      {"COM3 = audio line RI tone 100", 3, "audio default tone 100 line RI"},
      {"COM4 = audio hw:1 tone 2400", 4, "audio hw:1 tone 2400 line CTS"},
      {"COM1 = wav contact.wav", 1, "wav contact.wav tone 0 line CTS clock tick"},
      {"COM1 = WAV Contact.WAV clock WALL tone 650.5 line DCD", 1, "wav Contact.WAV tone 650.5 line DCD clock wall"},
      {"COM1 = wav contact.wav tone auto", 1, "wav contact.wav tone 0 line CTS clock tick"},
      {"\xEF\xBB\xBF" "COM1 = tty /dev/ttyUSB0", 1, "tty /dev/ttyUSB0"},  // saved as UTF-8 with a mark
  };
  for (const Row& row : rows) {
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(ParseMachineIni(row.text, "MACHINE.INI", machine, error)) << row.text << ": " << error;
    EXPECT_EQ(Describe(machine.com[row.com - 1]), row.described) << row.text;
    // The other ports must stay none, so a value stored under the wrong index fails twice: once as
    // missing where it belongs and once as a stray port here.
    for (int i = 0; i < kComPorts; ++i) {
      if (i == row.com - 1) continue;
      EXPECT_EQ(machine.com[i].kind, PortKind::kNone) << row.text << ", COM" << i + 1;
    }
  }
}

// An empty text and "default" must give the same result, so leaving the line out equals asking for
// the default device. The word "None" is stored in lower case, while an ALSA device name is kept
// as written.
TEST(HostMachineIniTest, SoundNamesTheDevice) {
  struct Row { const char* text; const char* sound; } rows[] = {
      {"", "default"},
      {"sound = default", "default"},
      {"SOUND = None", "none"},
      {"Sound = plughw:CARD=PCH,DEV=0", "plughw:CARD=PCH,DEV=0"},
  };
  for (const Row& row : rows) {
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(ParseMachineIni(row.text, "MACHINE.INI", machine, error)) << row.text << ": " << error;
    EXPECT_EQ(machine.sound, row.sound) << row.text;
  }
}

TEST(HostMachineIniTest, CwdaemonListensOnLoopbackUnlessAnAddressIsGiven) {
  struct Row { const char* text; bool enabled; std::uint32_t address; std::uint16_t port; } rows[] = {
      {"", false, 0x7F000001, 0},
      {"cwdaemon = 6789", true, 0x7F000001, 6789},
      {"CWDAEMON = 0.0.0.0:6789", true, 0, 6789},
      {"cwdaemon = 192.168.1.20:1", true, 0xC0A80114, 1},
      {"cwdaemon = 65535  # the last port", true, 0x7F000001, 65535},
  };
  for (const Row& row : rows) {
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(ParseMachineIni(row.text, "MACHINE.INI", machine, error)) << row.text << ": " << error;
    EXPECT_EQ(machine.cwdaemon.enabled, row.enabled) << row.text;
    EXPECT_EQ(machine.cwdaemon.address, row.address) << row.text;
    EXPECT_EQ(machine.cwdaemon.port, row.port) << row.text;
  }
}

// Each text must fail with exactly this message, so a change of wording has to be made here too.
// Blank lines and comments count towards the line number, as the third-line "speaker" row shows.
// Numbers must be whole words in range: "20wpm" is refused rather than read as 20. The nan rows
// matter because comparisons with NaN are false, so a check written as "below 1 or above 100"
// would let it through.
TEST(HostMachineIniTest, BadLinesAreOneErrorNamingFileLineAndProblem) {
  using namespace std::string_view_literals;
  // The text is a string_view because some rows contain a NUL byte. With the sv suffix the literal
  // keeps its full length, while a plain char pointer would end at the NUL and the parser would
  // see an ordinary shorter name.
  struct Row { std::string_view text; const char* error; } rows[] = {
      {"COM1 tty /dev/ttyS0", "MACHINE.INI:1: expected KEY = VALUE"},
      {"# a comment\n\nspeaker = default", "MACHINE.INI:3: unknown key 'speaker'"},
      {"COM5 = none", "MACHINE.INI:1: unknown key 'COM5'"},
      {"COM0 = none", "MACHINE.INI:1: unknown key 'COM0'"},
      {" = none", "MACHINE.INI:1: unknown key ''"},
      {"COM1 = none\ncom1 = tty /dev/ttyS0", "MACHINE.INI:2: COM1 already given on line 1"},
      {"sound = none\nsound = default", "MACHINE.INI:2: sound already given on line 1"},
      {"COM2 =", "MACHINE.INI:1: COM2 needs a value"},
      {"COM2 = # nothing", "MACHINE.INI:1: COM2 needs a value"},
      {"COM2 = modem /dev/ttyS1", "MACHINE.INI:1: unknown port type 'modem': tty, record, practice, replay, contacts, audio, wav or none"},
      {"COM1 = tty", "MACHINE.INI:1: tty needs a device"},
      {"COM1 = tty /dev/ttyS0 /dev/ttyS1", "MACHINE.INI:1: unexpected '/dev/ttyS1'"},
      {"COM1 = tty /dev/ttyS0 line DCD", "MACHINE.INI:1: unexpected 'line'"},
      {"COM2 = record", "MACHINE.INI:1: record needs a file"},
      {"COM2 = none please", "MACHINE.INI:1: unexpected 'please'"},
      {"COM3 = practice", "MACHINE.INI:1: practice needs a speed in words per minute"},
      {"COM3 = practice fast", "MACHINE.INI:1: bad speed 'fast': words per minute from 1 to 100"},
      {"COM3 = practice 0", "MACHINE.INI:1: bad speed '0': words per minute from 1 to 100"},
      {"COM3 = practice 101", "MACHINE.INI:1: bad speed '101': words per minute from 1 to 100"},
      {"COM3 = practice 20wpm", "MACHINE.INI:1: bad speed '20wpm': words per minute from 1 to 100"},
      {"COM3 = practice 20 spread", "MACHINE.INI:1: spread needs a value"},
      {"COM3 = practice 20 spread 101", "MACHINE.INI:1: bad spread '101': percent of a dot from 0 to 100"},
      {"COM3 = practice 20 spread -1", "MACHINE.INI:1: bad spread '-1': percent of a dot from 0 to 100"},
      {"COM3 = practice 20 line RTS", "MACHINE.INI:1: bad line 'RTS': CTS, DSR, RI or DCD"},
      {"COM3 = practice 20 clock fast", "MACHINE.INI:1: bad clock 'fast': tick or wall"},
      {"COM3 = practice 20 line CTS line DSR", "MACHINE.INI:1: line given twice"},
      {"COM3 = practice 20 20", "MACHINE.INI:1: unexpected '20'"},
      {"COM4 = replay", "MACHINE.INI:1: replay needs a file"},
      {"COM4 = replay contact.txt spread 10", "MACHINE.INI:1: unexpected 'spread'"},
      {"COM4 = replay contact.txt clock", "MACHINE.INI:1: clock needs a value"},
      {"COM3 = audio tone", "MACHINE.INI:1: tone needs a value"},
      {"COM3 = audio tone 99", "MACHINE.INI:1: bad tone '99': auto or 100 to 2400 Hz"},
      {"COM3 = audio tone 2401", "MACHINE.INI:1: bad tone '2401': auto or 100 to 2400 Hz"},
      {"COM3 = audio tone high", "MACHINE.INI:1: bad tone 'high': auto or 100 to 2400 Hz"},
      {"COM3 = audio hw:0 clock tick", "MACHINE.INI:1: unexpected 'clock'"},
      {"COM3 = audio hw:0 hw:1", "MACHINE.INI:1: unexpected 'hw:1'"},
      {"COM3 = audio line TX", "MACHINE.INI:1: bad line 'TX': CTS, DSR, RI or DCD"},
      {"COM3 = audio tone 600 tone auto", "MACHINE.INI:1: tone given twice"},
      {"COM1 = wav", "MACHINE.INI:1: wav needs a file"},
      {"COM1 = wav a.wav spread 10", "MACHINE.INI:1: unexpected 'spread'"},
      {"COM1 = wav a.wav clock slow", "MACHINE.INI:1: bad clock 'slow': tick or wall"},
      {"COM1 = wav a.wav line", "MACHINE.INI:1: line needs a value"},
      {"sound =", "MACHINE.INI:1: sound needs a value"},
      {"sound = hw:0 hw:1", "MACHINE.INI:1: unexpected 'hw:1'"},
      {"COM3 = practice nan", "MACHINE.INI:1: bad speed 'nan': words per minute from 1 to 100"},
      {"COM3 = practice NAN", "MACHINE.INI:1: bad speed 'NAN': words per minute from 1 to 100"},
      {"COM3 = practice inf", "MACHINE.INI:1: bad speed 'inf': words per minute from 1 to 100"},
      {"COM3 = practice 20 spread nan", "MACHINE.INI:1: bad spread 'nan': percent of a dot from 0 to 100"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "COM1 = none", "MACHINE.INI:1: unknown key '\xEF\xBB\xBF" "COM1'"},
      {"COM2 = record keying.log\0.old"sv, "MACHINE.INI:1: a NUL byte in the name"},
      {"\n\nCOM4 = replay contact\0.txt"sv, "MACHINE.INI:3: a NUL byte in the name"},
      {"COM1 = tty /dev/tty\0S0"sv, "MACHINE.INI:1: a NUL byte in the name"},
      {"\nsound = hw:0\0"sv, "MACHINE.INI:2: a NUL byte in the name"},
      {"COM1 = wav a\0.wav"sv, "MACHINE.INI:1: a NUL byte in the name"},
      {"COM3 = audio hw:0\0"sv, "MACHINE.INI:1: a NUL byte in the name"},
      {"cwdaemon =", "MACHINE.INI:1: cwdaemon needs a port, or ADDRESS:PORT"},
      {"cwdaemon = 0", "MACHINE.INI:1: bad cwdaemon port '0': a UDP port from 1 to 65535"},
      {"cwdaemon = 65536", "MACHINE.INI:1: bad cwdaemon port '65536': a UDP port from 1 to 65535"},
      {"cwdaemon = 6789x", "MACHINE.INI:1: bad cwdaemon port '6789x': a UDP port from 1 to 65535"},
      {"cwdaemon = 127.0.0.1:", "MACHINE.INI:1: bad cwdaemon port '': a UDP port from 1 to 65535"},
      {"cwdaemon = localhost:6789", "MACHINE.INI:1: bad cwdaemon address 'localhost': a dotted IPv4 address such as 127.0.0.1"},
      {"cwdaemon = 10.0.0:6789", "MACHINE.INI:1: bad cwdaemon address '10.0.0': a dotted IPv4 address such as 127.0.0.1"},
      {"cwdaemon = 6789 6790", "MACHINE.INI:1: unexpected '6790'"},
      {"cwdaemon = 6789\nCWDaemon = 6790", "MACHINE.INI:2: cwdaemon already given on line 1"},
  };
  for (const Row& row : rows) {
    // Description and error are new for each row, so neither a port nor a message left by the row
    // before can make this one pass.
    MachineDescription machine;
    std::string error;
    EXPECT_FALSE(ParseMachineIni(row.text, "MACHINE.INI", machine, error)) << row.text;
    EXPECT_EQ(error, row.error) << row.text;
  }
}

// The broadcast address of an interface of this machine ("" when it has none), and its name.
std::pair<std::string, std::string> SomeInterfaceBroadcast() {
  ifaddrs* list = nullptr;
  std::pair<std::string, std::string> found;
  // On failure there is no list to free, and the empty pair tells the caller that no address was
  // found.
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* i = list; i && found.first.empty(); i = i->ifa_next) {
    // The order of these checks matters: ifa_addr may be null for an interface without an address,
    // so it is tested before its family is read. The broadcast pointer has that meaning only when
    // IFF_BROADCAST is set; on a point-to-point link the same storage can hold the peer's address.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr)
      continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr, text, sizeof text);
    // Both texts are copied into strings here, because ifa_name points into the list that
    // freeifaddrs releases below. A non-empty first member also ends the loop, so the first match
    // wins.
    found = {text, i->ifa_name};
  }
  freeifaddrs(list);
  return found;
}

TEST(HostMachineIniTest, CwdaemonRefusesAnAddressThatDatagramsForManyHostsReach) {
  const std::string any_host = ": a datagram from any host on the network would key the transmitter";
  // Both fields are strings rather than char pointers, since each expected error is put together
  // at run time from its own start and the shared ending.
  struct Row { std::string text, error; } rows[] = {
      {"cwdaemon = 255.255.255.255:6789", "MACHINE.INI:1: cwdaemon address 255.255.255.255 is the broadcast address" + any_host},
      {"\ncwdaemon = 224.0.0.1:6789", "MACHINE.INI:2: cwdaemon address 224.0.0.1 is a multicast address" + any_host},
      {"cwdaemon = 239.255.255.250:1900", "MACHINE.INI:1: cwdaemon address 239.255.255.250 is a multicast address" + any_host},
  };
  for (const Row& row : rows) {
    MachineDescription machine;
    std::string error;
    EXPECT_FALSE(ParseMachineIni(row.text, "MACHINE.INI", machine, error)) << row.text;
    EXPECT_EQ(error, row.error) << row.text;
  }
  // The fixed addresses above can be judged from their digits, but a subnet's broadcast address
  // depends on the netmask of a local interface. It is therefore taken from the machine that runs
  // the test. The skip comes after the fixed rows, so these are checked even where no such
  // interface exists.
  auto [broadcast, name] = SomeInterfaceBroadcast();
  if (broadcast.empty()) GTEST_SKIP() << "no interface with a broadcast address here";
  MachineDescription machine;
  std::string error;
  EXPECT_FALSE(ParseMachineIni("cwdaemon = " + broadcast + ":6789", "MACHINE.INI", machine, error));
  EXPECT_EQ(error, "MACHINE.INI:1: cwdaemon address " + broadcast + " is the broadcast address of " + name +
                       "'s subnet" + any_host);
}

// The same idea as the Describe for ports, for the paddle. The flags come last and in a fixed
// order, so "autospace reverse" in the file still reads "reverse autospace" here. COM0 means that
// no paddle was given.
std::string Describe(const PaddleWiring& w) {
  // The mode's numeric value is the index, so these names must stand in the order of the
  // enumerators. A mode added to the enumeration needs its name here at the same place, or the
  // lookup reads a wrong entry or runs past the end.
  static const char* const kModes[] = {"iambic-a", "iambic-b", "ultimatic", "bug", "straight"};
  std::string text = "COM" + std::to_string(w.com) + " dot " + LineName(w.dot_bit) + " dash " + LineName(w.dash_bit) +
                     " " + kModes[static_cast<int>(w.mode)] + " hang " + std::to_string(w.hang_ms);
  if (w.reverse) text += " reverse";
  if (w.autospace) text += " autospace";
  return text;
}

// Anything the line leaves out takes its default: dot on CTS, dash on DSR, iambic-b, hang 2000.
// The PADDLE row stands before the COM1 line it refers to, so whether the port exists can be
// judged only after the whole text has been read.
TEST(HostMachineIniTest, APaddleLineDescribesItsWiring) {
  struct Row { const char* text; const char* described; } rows[] = {
      {"", "COM0 dot CTS dash DSR iambic-b hang 2000"},  // no paddle
      {"COM2 = tty /dev/ttyUSB0\npaddle = COM2", "COM2 dot CTS dash DSR iambic-b hang 2000"},
      {"COM4 = tty /dev/ttyUSB1\npaddle = COM4 dot DCD dash RI iambic-a reverse hang 1500",
       "COM4 dot DCD dash RI iambic-a hang 1500 reverse"},
      {"PADDLE = com1 DASH cts Dot dsr Ultimatic AUTOSPACE\nCOM1 = record k.log",
       "COM1 dot DSR dash CTS ultimatic hang 2000 autospace"},
      {"COM3 = tty /dev/ttyS2\npaddle = COM3 bug hang 0 autospace reverse",
       "COM3 dot CTS dash DSR bug hang 0 reverse autospace"},
      {"COM3 = tty /dev/ttyS2\npaddle = COM3 straight hang 10000", "COM3 dot CTS dash DSR straight hang 10000"},
      {"COM3 = tty /dev/ttyS2\npaddle = COM3 iambic-b dot RI", "COM3 dot RI dash DSR iambic-b hang 2000"},
      {"COM3 = tty /dev/ttyS2\npaddle = COM3 dash DCD  # a comment", "COM3 dot CTS dash DCD iambic-b hang 2000"},
      // A receive source's line is no contact, but its other lines are free.
      {"COM3 = practice 20\npaddle = COM3 dot DSR dash RI", "COM3 dot DSR dash RI iambic-b hang 2000"},
      {"COM3 = wav a.wav line DCD\npaddle = COM3", "COM3 dot CTS dash DSR iambic-b hang 2000"},
      {"COM2 = contacts paddle.txt\npaddle = COM2 dot DCD dash CTS", "COM2 dot DCD dash CTS iambic-b hang 2000"},
  };
  for (const Row& row : rows) {
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(ParseMachineIni(row.text, "MACHINE.INI", machine, error)) << row.text << ": " << error;
    EXPECT_EQ(Describe(machine.paddle), row.described) << row.text;
  }
}

// RTS is the common a paddle may be wired to: the tty port holds it (the
// line itself keeps it off where RTS keys or switches PTT).
TEST(HostMachineIniTest, OnlyTheTtyPortOfThePaddleHoldsRts) {
  // The flag belongs to one port, not to the file: with two tty ports and the paddle on COM3, COM2
  // must read false and COM3 true. The row with "key RTS" still expects true, because the
  // description records the wish and leaves the exception to the line.
  struct Row { const char* text; int com; bool held; } rows[] = {
      {"COM2 = tty /dev/ttyUSB0\npaddle = COM2", 2, true},
      {"COM2 = tty /dev/ttyUSB0 key RTS\npaddle = COM2", 2, true},
      {"COM2 = tty /dev/ttyUSB0\nCOM3 = tty /dev/ttyUSB1\npaddle = COM3", 2, false},
      {"COM2 = tty /dev/ttyUSB0\nCOM3 = tty /dev/ttyUSB1\npaddle = COM3", 3, true},
      {"COM2 = tty /dev/ttyUSB0", 2, false},
      {"COM2 = record k.log\npaddle = COM2", 2, false},
  };
  for (const Row& row : rows) {
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(ParseMachineIni(row.text, "MACHINE.INI", machine, error)) << row.text << ": " << error;
    EXPECT_EQ(machine.com[row.com - 1].keying.hold_rts, row.held) << row.text << ", COM" << row.com;
  }
}

TEST(HostMachineIniTest, AContactsPortIsAFileOnTheClockOfReplay) {
  // Each row carries a paddle on COM3, since a contacts port without one is refused. "tick",
  // "ticks" and no clock at all must end in the same description, and the file name keeps its
  // case.
  struct Row { const char* text; const char* described; } rows[] = {
      {"COM3 = contacts paddle.txt\npaddle = COM3", "contacts paddle.txt clock tick"},
      {"paddle = com3\nCom3 = CONTACTS Paddle.TXT Clock WALL", "contacts Paddle.TXT clock wall"},
      {"COM3 = contacts paddle.txt clock ticks\npaddle = COM3", "contacts paddle.txt clock tick"},
      {"COM3 = contacts paddle.txt clock tick\npaddle = COM3", "contacts paddle.txt clock tick"},
  };
  for (const Row& row : rows) {
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(ParseMachineIni(row.text, "MACHINE.INI", machine, error)) << row.text << ": " << error;
    EXPECT_EQ(Describe(machine.com[2]), row.described) << row.text;
  }
}

// Besides the syntax of a single line, these rows check rules that join two lines: the paddle's
// port must exist, its contacts must not use the line a receive source drives, and a contacts port
// needs the paddle. Such an error is reported at the line that breaks the rule and may name the
// other line in brackets, even when that one comes later in the file.
TEST(HostMachineIniTest, ABadPaddleOrContactsLineIsOneErrorOfItsLine) {
  // Starts with the quote that closes the unknown word: "unexpected 'iambic-c" plus this text
  // makes the full message.
  const std::string modes = "': dot, dash, iambic-a, iambic-b, ultimatic, bug, straight, reverse, autospace or hang";
  // The defaults take part in the clash checks. "dot DSR" alone is refused because the dash, not
  // mentioned, is already on DSR; "dot dcd dash DCD" shows that the comparison ignores case and
  // that the message uses the capital form.
  struct Row { std::string text, error; } rows[] = {
      {"paddle =", "MACHINE.INI:1: paddle needs a port, COM1 to COM4"},
      {"paddle = COM5", "MACHINE.INI:1: bad paddle port 'COM5': COM1 to COM4"},
      {"paddle = CTS", "MACHINE.INI:1: bad paddle port 'CTS': COM1 to COM4"},
      {"COM2 = tty a\npaddle = COM2 dot", "MACHINE.INI:2: dot needs a value"},
      {"COM2 = tty a\npaddle = COM2 dot RTS", "MACHINE.INI:2: bad dot 'RTS': CTS, DSR, RI or DCD"},
      {"COM2 = tty a\npaddle = COM2 dash DTR", "MACHINE.INI:2: bad dash 'DTR': CTS, DSR, RI or DCD"},
      {"COM2 = tty a\npaddle = COM2 dot RI dot DCD", "MACHINE.INI:2: dot given twice"},
      {"COM2 = tty a\npaddle = COM2 dot DSR", "MACHINE.INI:2: dot and dash both on DSR"},
      {"COM2 = tty a\npaddle = COM2 dot dcd dash DCD", "MACHINE.INI:2: dot and dash both on DCD"},
      {"COM2 = tty a\npaddle = COM2 iambic-a bug", "MACHINE.INI:2: two modes, 'iambic-a' and 'bug'"},
      {"COM2 = tty a\npaddle = COM2 straight straight", "MACHINE.INI:2: two modes, 'straight' and 'straight'"},
      {"COM2 = tty a\npaddle = COM2 iambic-c", "MACHINE.INI:2: unexpected 'iambic-c" + modes},
      {"COM2 = tty a\npaddle = COM2 COM3", "MACHINE.INI:2: unexpected 'COM3" + modes},
      {"COM2 = tty a\npaddle = COM2 reverse Reverse", "MACHINE.INI:2: reverse given twice"},
      {"COM2 = tty a\npaddle = COM2 autospace autospace", "MACHINE.INI:2: autospace given twice"},
      {"COM2 = tty a\npaddle = COM2 hang", "MACHINE.INI:2: hang needs a value"},
      {"COM2 = tty a\npaddle = COM2 hang 10001", "MACHINE.INI:2: bad hang '10001': milliseconds from 0 to 10000"},
      {"COM2 = tty a\npaddle = COM2 hang -1", "MACHINE.INI:2: bad hang '-1': milliseconds from 0 to 10000"},
      {"COM2 = tty a\npaddle = COM2 hang 1.5", "MACHINE.INI:2: bad hang '1.5': milliseconds from 0 to 10000"},
      {"COM2 = tty a\npaddle = COM2 hang 100 hang 200", "MACHINE.INI:2: hang given twice"},
      {"COM2 = tty a\npaddle = COM2\nPaddle = COM2", "MACHINE.INI:3: paddle already given on line 2"},
      // The port must be there, and a receive source's line is no contact.
      {"paddle = COM2", "MACHINE.INI:1: paddle on COM2, which is none: name the port it is wired to"},
      {"COM2 = none\n\npaddle = COM2 dot RI dash DCD", "MACHINE.INI:3: paddle on COM2, which is none: name the port it is wired to"},
      {"COM3 = practice 20\npaddle = COM3", "MACHINE.INI:2: dot on CTS, the line COM3's receive source drives (line 1)"},
      {"paddle = COM4 dot RI dash DCD\nCOM4 = replay r.txt line DCD", "MACHINE.INI:1: dash on DCD, the line COM4's receive source drives (line 2)"},
      {"COM1 = audio line DSR\npaddle = COM1", "MACHINE.INI:2: dash on DSR, the line COM1's receive source drives (line 1)"},
      {"COM1 = wav a.wav\npaddle = COM1 dot DCD dash CTS", "MACHINE.INI:2: dash on CTS, the line COM1's receive source drives (line 1)"},
      // A contacts port needs the paddle that says which lines it drives.
      {"COM3 = contacts p.txt", "MACHINE.INI:1: contacts needs a paddle on COM3 (paddle = COM3)"},
      {"COM2 = tty a\nCOM3 = contacts p.txt\npaddle = COM2", "MACHINE.INI:2: contacts needs a paddle on COM3 (paddle = COM3)"},
      {"COM3 = contacts", "MACHINE.INI:1: contacts needs a file"},
      {"COM3 = contacts p.txt line DCD\npaddle = COM3", "MACHINE.INI:1: unexpected 'line'"},
      {"COM3 = contacts p.txt clock fast\npaddle = COM3", "MACHINE.INI:1: bad clock 'fast': tick or wall"},
      {"COM3 = contacts p.txt spread 5\npaddle = COM3", "MACHINE.INI:1: unexpected 'spread'"},
      {std::string("COM3 = contacts p\0.txt\npaddle = COM3", 34), "MACHINE.INI:1: a NUL byte in the name"},
      // Of two problems, the earlier line's.
      {"COM4 = contacts p.txt\npaddle = COM2", "MACHINE.INI:1: contacts needs a paddle on COM4 (paddle = COM4)"},
      {"paddle = COM2\nCOM4 = contacts p.txt", "MACHINE.INI:1: paddle on COM2, which is none: name the port it is wired to"},
  };
  for (const Row& row : rows) {
    MachineDescription machine;
    std::string error;
    EXPECT_FALSE(ParseMachineIni(row.text, "MACHINE.INI", machine, error)) << row.text;
    EXPECT_EQ(error, row.error) << row.text;
  }
}

// The wiring reaches the station through the machine's state, read back by GetPaddleWiring. The
// test resets twice, with a paddle and then without, because wiring left over from the first
// description would make the station watch a port that no longer has a paddle.
TEST(HostMachineIniTest, TheResetMachineHandsThePaddlesWiringToTheStationAndClearsItWithoutOne) {
  MachineDescription machine;
  std::string error;
  ASSERT_TRUE(ParseMachineIni("COM2 = tty a\npaddle = COM2 dot DCD dash RI ultimatic hang 700", "MACHINE.INI",
                              machine, error)) << error;
  ResetMachineFor(machine);
  EXPECT_EQ(Describe(GetPaddleWiring()), "COM2 dot DCD dash RI ultimatic hang 700");
  // The BIOS table holds one 16-bit word per port, so COM2's entry lies 2 bytes after the start.
  // Its value 0x2F8 shows that the same reset also filled in the port table.
  EXPECT_EQ(BiosWord(kBiosComBase + 2), 0x2F8) << "the BIOS table as the description has it";
  // The same description object is filled again on purpose. For com to read 0 below, the second
  // parse must drop the old paddle and the reset must clear the machine's copy.
  ASSERT_TRUE(ParseMachineIni("COM2 = tty a", "MACHINE.INI", machine, error)) << error;
  ResetMachineFor(machine);
  EXPECT_EQ(GetPaddleWiring().com, 0);
  // The machine outlives this test, so it is reset without a description before another test in
  // the process uses it.
  ResetMachine();
}

// The count is the number of the last port that is there, not how many there are. COM2 and COM3
// alone give a count of 3 with bases 0, 0x2F8 and 0x3E8; COM4 alone gives 4 with three zeros
// before 0x2E8. The zeros keep each port at its own index, and trailing none lines add nothing.
TEST(HostMachineIniTest, TheBiosListsPortsUpToTheLastOneThere) {
  struct Row { const char* text; int count; std::uint16_t bases[kComPorts]; } rows[] = {
      {"", 0, {0, 0, 0, 0}},
      {"COM1 = tty /dev/ttyS0", 1, {0x3F8, 0, 0, 0}},
      {"COM2 = record k.log\nCOM3 = practice 20", 3, {0, 0x2F8, 0x3E8, 0}},
      {"COM4 = practice 20", 4, {0, 0, 0, 0x2E8}},
      {"COM1 = tty a\nCOM2 = tty b\nCOM3 = tty c\nCOM4 = tty d", 4, {0x3F8, 0x2F8, 0x3E8, 0x2E8}},
      {"COM1 = tty a\nCOM2 = none\nCOM3 = none", 1, {0x3F8, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(ParseMachineIni(row.text, "MACHINE.INI", machine, error)) << row.text << ": " << error;
    MachineConfig config = BiosConfigFor(machine);
    EXPECT_EQ(config.com_count, row.count) << row.text;
    // Only entries below the count are compared; the zeros after it in a row merely fill the
    // array.
    for (int i = 0; i < row.count; ++i) EXPECT_EQ(config.com_base[i], row.bases[i]) << row.text << ", COM" << i + 1;
  }
}

// Serial devices that answer where the test says so.
class SomeDevices : public ModemIo {
 public:
  // The test fills this with the paths that exist. Each should end in a different digit, because
  // Open makes the descriptor out of the last character.
  std::set<std::string> present;
  // Descriptors opened and not yet closed. A test can look here afterwards to see whether the code
  // under test gave back what it took.
  std::set<int> open;
  // Follows the convention of negative errno values for failure. The descriptor is only the final
  // digit, so "/dev/ttyS2" gives 2; it is no descriptor of the operating system and means
  // something to this object alone.
  int Open(const std::string& path) override {
    if (!present.count(path)) return -ENOENT;
    int fd = path.back() - '0';
    open.insert(fd);
    return fd;
  }
  int Duplicate(int) override { return -EMFILE; }
  void Close(int fd) override { open.erase(fd); }
  // Answers only for a descriptor that is open at the moment, with all lines off. Asking after
  // Close gives -EBADF, so a probe that closes too early would find no ports.
  int GetLines(int fd, int& bits) override {
    bits = 0;
    return open.count(fd) ? 0 : -EBADF;
  }
  int SetLines(int, int) override { return 0; }
  int ClearLines(int, int) override { return 0; }
  int KeepHangupOnClose(int) override { return 0; }
  void SetLowLatency(int) override {}
  // This call and WaitForChange fail at once, like a device that does not offer them. No thread
  // can be asleep in the wait, which is why WakeWaiter has nothing to do.
  int ChangeCount(int, std::uint64_t&) override { return -ENOTTY; }
  int WaitForChange(int) override { return -ENOTTY; }
  void WakeWaiter(std::thread&) override {}
};

// Runs in a folder of its own, as the station runs in its station folder.
class HostMachineFileTest : public ::testing::Test {
 public:
  // dir is the temporary folder and home the working directory from before the test, kept so that
  // TearDown can return there.
  std::string dir, home;
  // mkdtemp writes the unique name into the pattern, so that must be a writable array. getcwd with
  // a null buffer allocates the result, which is copied into home and then freed. The change of
  // folder is what makes relative names such as "contact.txt" and the search for MACHINE.INI land
  // in the temporary folder. It holds for the whole process, so these tests cannot share one
  // process in parallel threads.
  void SetUp() override {
    char pattern[] = "/tmp/machine_ini_XXXXXX";
    dir = mkdtemp(pattern);
    char* cwd = getcwd(nullptr, 0);
    home = cwd;
    free(cwd);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  // The process leaves the folder first and removes it afterwards; otherwise its working directory
  // would be gone and relative paths in later tests would fail.
  void TearDown() override {
    ASSERT_EQ(chdir(home.c_str()), 0);
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Replaces the file if it exists. The stream is a temporary that is destroyed at the end of the
  // statement, so the text is flushed and the file closed before the next call reads it.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }
};

TEST_F(HostMachineFileTest, WithoutTheFileTheTtySDevicesThatAnswerAreThePorts) {
  SomeDevices devices;
  devices.present = {"/dev/ttyS0", "/dev/ttyS2"};
  SerialPaths paths;  // no console on a serial port, no locks
  // Both paths point into the empty temporary folder, so that a serial console or a lock on the
  // machine running the test cannot hide one of the pretended ports.
  paths.console_active = dir + "/console";
  paths.lock_dir = dir;
  MachineDescription machine;
  std::string error;
  ASSERT_TRUE(LoadMachineDescription(machine, error, devices, paths)) << error;
  EXPECT_EQ(Describe(machine.com[0]), "tty /dev/ttyS0");
  EXPECT_EQ(Describe(machine.com[1]), "none");
  EXPECT_EQ(Describe(machine.com[2]), "tty /dev/ttyS2");
  EXPECT_EQ(Describe(machine.com[3]), "none");
  EXPECT_EQ(machine.sound, "default");
  EXPECT_TRUE(devices.open.empty()) << "the probe closes what it opened";
  MachineConfig config = BiosConfigFor(machine);
  // COM2 did not answer, yet the count is 3: COM3 keeps its place and the gap in between has base
  // 0.
  EXPECT_EQ(config.com_count, 3);
  EXPECT_EQ(config.com_base[1], 0);
}

// The notice depends on two facts together: no file was found and no port answered. A file that
// names no port, such as one with just "sound = none", counts as a deliberate choice and gives an
// empty notice, although its machine has just as few ports as the first row's.
TEST_F(HostMachineFileTest, OnlyAStationWithoutTheFileAndWithoutAnyPortIsToldItRanOnNothing) {
  SerialPaths paths;
  paths.console_active = dir + "/console";
  paths.lock_dir = dir;
  struct Row {
    const char* machine_ini;  // null: no file
    std::set<std::string> present;
    bool told;
  } rows[] = {
      {nullptr, {}, true},
      {nullptr, {"/dev/ttyS1"}, false},
      {"sound = none\n", {}, false},  // a description that names no port asked for none
      {"COM3 = practice 20\n", {}, false},
  };
  for (const Row& row : rows) {
    // The rows share one folder, so the file of the row before has to go, or a "no file" row would
    // still find it. The result is ignored because on the first pass there is nothing to remove.
    remove((dir + "/MACHINE.INI").c_str());
    if (row.machine_ini) Write("MACHINE.INI", row.machine_ini);
    SomeDevices devices;
    devices.present = row.present;
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(LoadMachineDescription(machine, error, devices, paths)) << error;
    std::string notice = NoPortsNotice(machine);
    EXPECT_EQ(!notice.empty(), row.told) << (row.machine_ini ? row.machine_ini : "no file") << ": " << notice;
    if (row.told) {
      EXPECT_NE(notice.find("no MACHINE.INI"), std::string::npos) << notice;
    }
  }
}

// The error must carry the name as it is spelled on disk, "machine.ini", and not the usual
// capitals. The second half checks that a file replaces the probe entirely: /dev/ttyS0 would
// answer, but COM1 stays none because the file does not mention it.
TEST_F(HostMachineFileTest, TheFileIsFoundWithoutRegardToCaseAndErrorsNameIt) {
  SomeDevices devices;
  devices.present = {"/dev/ttyS0"};
  Write("machine.ini", "# the demo\nCOM3 = practice 20\nCOM2 = modem\n");
  MachineDescription machine;
  std::string error;
  EXPECT_FALSE(LoadMachineDescription(machine, error, devices));
  EXPECT_EQ(error, "machine.ini:3: unknown port type 'modem': tty, record, practice, replay, contacts, audio, wav or none");
  Write("machine.ini", "COM3 = practice 20\n");
  ASSERT_TRUE(LoadMachineDescription(machine, error, devices)) << error;
  EXPECT_EQ(Describe(machine.com[0]), "none") << "with the file, a port it does not name is none";
  EXPECT_EQ(machine.com[2].kind, PortKind::kPractice);
}

// Falling back to the probed ports is right only when there is no such directory entry at all.
// Here an entry exists but cannot be used, and silently taking the default would key ports the
// user had not chosen. The dangling link is the subtle row: opening it reports "No such file or
// directory", just as a missing file would.
TEST_F(HostMachineFileTest, AMachineIniThatIsNoRegularFileIsAnErrorNotTheDefaultMachine) {
  SomeDevices devices;
  devices.present = {"/dev/ttyS0"};  // the default machine would have it as COM1
  struct Row {
    const char* name;
    // Creates the odd entry at the given path and returns 0 on success, as the system calls do.
    // The /dev/zero link stands for a source that never ends, the FIFO for one whose opening would
    // wait for a writer.
    std::function<int(const std::string&)> make;
    const char* error;
  } rows[] = {
      {"MACHINE.INI", [](const std::string& p) { return symlink("nowhere.ini", p.c_str()); },
       "MACHINE.INI: cannot read: No such file or directory"},
      {"machine.ini", [](const std::string& p) { return mkfifo(p.c_str(), 0600); },  // no writer: must not block
       "machine.ini: cannot read: not a regular file"},
      {"Machine.Ini", [](const std::string& p) { return mkdir(p.c_str(), 0700); },
       "Machine.Ini: cannot read: Is a directory"},
      {"MACHINE.INI", [](const std::string& p) { return symlink("/dev/zero", p.c_str()); },
       "MACHINE.INI: cannot read: not a regular file"},
  };
  for (const Row& row : rows) {
    const std::string path = dir + "/" + row.name;
    ASSERT_EQ(row.make(path), 0) << row.name;
    MachineDescription machine;
    std::string error;
    EXPECT_FALSE(LoadMachineDescription(machine, error, devices)) << row.error;
    EXPECT_EQ(error, row.error);
    // remove deletes a link itself and not its target, and an empty directory too, so one call
    // serves every row. It must succeed, because names are matched without regard to case and a
    // leftover entry could be found in place of the next row's.
    ASSERT_EQ(remove(path.c_str()), 0);
  }
}

TEST_F(HostMachineFileTest, OnlyTheFirstMebibyteOfMachineIniIsRead) {
  std::string text = "COM3 = practice 20\n#";
  // The first kTextFileReadLimit bytes hold the practice line and a comment padded with spaces up
  // to the limit. The bad "COM2 = modem" line begins right after it, so if reading went on, the
  // load would fail with an unknown port type.
  text.resize(kTextFileReadLimit, ' ');
  Write("MACHINE.INI", text + "\nCOM2 = modem\n");
  MachineDescription machine;
  std::string error;
  ASSERT_TRUE(LoadMachineDescription(machine, error)) << error;
  EXPECT_EQ(machine.com[2].kind, PortKind::kPractice);
  EXPECT_EQ(machine.com[1].kind, PortKind::kNone);
}

TEST_F(HostMachineFileTest, ABadReplayFileGivesItsOwnErrorAndAMissingTtyNone) {
  Write("MACHINE.INI", "COM1 = tty /dev/no-such-adapter\nCOM4 = replay contact.txt\n");
  Write("contact.txt", "0 1\nabc 0\n");
  MachineDescription machine;
  std::string error;
  // Loading succeeds although contact.txt is malformed, because the description holds just the
  // name. The contents are read by Build, which is where the error appears.
  ASSERT_TRUE(LoadMachineDescription(machine, error)) << error;
  HostDevices devices;
  EXPECT_FALSE(devices.Build(machine, [] { return 0; }, error));
  EXPECT_EQ(error.rfind("contact.txt:2: ", 0), 0u) << error;

  // Only the replay file changes. The same description then builds, without loading MACHINE.INI
  // again, because it refers to the file by name.
  Write("contact.txt", "0 1\n1000 0\n");
  HostDevices good;
  ASSERT_TRUE(good.Build(machine, [] { return 0; }, error)) << error;
  EXPECT_NE(good.Tty(1), nullptr);  // missing now, opened when it appears
  EXPECT_NE(good.Line(4), nullptr);
}

TEST_F(HostMachineFileTest, AContactsPortDrivesThePaddlesLinesOnTheRecordLogsClock) {
  Write("paddle.txt", "0 1 0\n3662 1 1\n8000 0 1\n");  // ticks 1, 2, 3 are at 3661.6, 7323.2, 10984.8 us
  // On the tick clock the change at 3662 us comes just after tick 1 (3661.6), so tick 1 still
  // shows the dot alone and tick 2 (7323.2) shows both; the change at 8000 shows by tick 3,
  // leaving the dash. The first row's 9999 us must have no effect there. On the wall clock it is
  // the other way round: the tick is ignored, and a change counts from its own microsecond, as
  // 3662 shows.
  struct Row { const char* machine_ini; std::uint64_t tick; std::int64_t micros; std::uint8_t bits; } rows[] = {
      {"COM3 = contacts paddle.txt\npaddle = COM3 dot DCD dash RI", 0, 9999, kMsrDcd},
      {"COM3 = contacts paddle.txt\npaddle = COM3 dot DCD dash RI", 1, 0, kMsrDcd},
      {"COM3 = contacts paddle.txt\npaddle = COM3 dot DCD dash RI", 2, 0, kMsrDcd | kMsrRi},
      {"COM3 = contacts paddle.txt\npaddle = COM3", 2, 0, kMsrCts | kMsrDsr},
      {"COM3 = contacts paddle.txt\npaddle = COM3", 3, 0, kMsrDsr},
      {"COM3 = contacts paddle.txt clock wall\npaddle = COM3", 0, 3662, kMsrCts | kMsrDsr},
      {"COM3 = contacts paddle.txt clock wall\npaddle = COM3", 1, 8000, kMsrDsr},
  };
  for (const Row& row : rows) {
    Write("MACHINE.INI", row.machine_ini);
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(LoadMachineDescription(machine, error)) << error;
    HostDevices devices;
    // The clock function returns the row's fixed time, so the wall-clock rows do not depend on how
    // fast the test runs. It refers to the row, which outlives the devices built inside this loop.
    ASSERT_TRUE(devices.Build(machine, [&] { return row.micros; }, error)) << error;
    ASSERT_NE(devices.Line(3), nullptr);
    EXPECT_EQ(devices.Line(3)->ModemStatus(row.tick), row.bits) << row.machine_ini << ", tick " << row.tick;
  }
  Write("paddle.txt", "0 1 0\n5 1\n");
  MachineDescription machine;
  std::string error;
  ASSERT_TRUE(LoadMachineDescription(machine, error)) << error;
  HostDevices devices;
  EXPECT_FALSE(devices.Build(machine, [] { return 0; }, error));
  EXPECT_EQ(error, "paddle.txt:2: expected \"<microseconds> <dot> <dash>\"");
  Write("MACHINE.INI", "\nCOM3 = contacts none.txt\npaddle = COM3\n");
  ASSERT_TRUE(LoadMachineDescription(machine, error)) << error;
  EXPECT_FALSE(devices.Build(machine, [] { return 0; }, error));
  EXPECT_EQ(error, "MACHINE.INI:2: cannot open none.txt: No such file or directory");
}

// A named file with unusable contents stops the build, while a default capture device that is
// absent does not. Unlike a malformed replay file, the WAV file's error begins with the line of
// MACHINE.INI that names it, followed by the file name.
TEST_F(HostMachineFileTest, AWavFileThatCannotBeHeardGivesItsOwnErrorAndNoSoundCardIsNoError) {
  Write("MACHINE.INI", "COM3 = audio\nCOM4 = wav contact.wav\n");
  Write("contact.wav", "RIFF, but not really\n");
  MachineDescription machine;
  std::string error;
  ASSERT_TRUE(LoadMachineDescription(machine, error)) << error;
  HostDevices devices;
  EXPECT_FALSE(devices.Build(machine, [] { return 0; }, error));
  EXPECT_EQ(error.rfind("MACHINE.INI:2: contact.wav: not a WAV file", 0), 0u) << error;

  Write("MACHINE.INI", "COM3 = audio tone 700\n");
  ASSERT_TRUE(LoadMachineDescription(machine, error)) << error;
  HostDevices good;
  ASSERT_TRUE(good.Build(machine, [] { return 0; }, error)) << error;
  ASSERT_NE(good.Line(3), nullptr) << "the default capture device, there or not, is opened when it comes";
  // Once started, the port must answer a status read whether or not the machine has a capture
  // device. At tick 1 no modem line may be on, or the station would see a signal nobody sent.
  good.Start();
  EXPECT_EQ(good.Line(3)->ModemStatus(1), 0);
  good.Stop();
}

TEST_F(HostMachineFileTest, ARecordFileThatCannotBeCreatedIsAnErrorOfItsLine) {
  Write("MACHINE.INI", "\nCOM2 = record no-such-folder/keying.log\n");
  MachineDescription machine;
  std::string error;
  ASSERT_TRUE(LoadMachineDescription(machine, error)) << error;
  HostDevices devices;
  EXPECT_FALSE(devices.Build(machine, [] { return 0; }, error));
  EXPECT_EQ(error, "MACHINE.INI:2: cannot create no-such-folder/keying.log: No such file or directory");
}

// Build with a description written as MACHINE.INI: the error, or "" when it builds.
std::string BuildError(HostMachineFileTest& t, const std::string& text) {
  // Takes the fixture so that the file lands in its folder, replacing the one from the previous
  // row.
  t.Write("MACHINE.INI", text);
  MachineDescription machine;
  std::string error;
  // The prefix keeps the two stages apart. A row that expects an error from Build fails visibly if
  // the loader refuses the text first, even when the wording after the prefix is the same.
  if (!LoadMachineDescription(machine, error)) return "load: " + error;
  // The devices live only for this call, so files opened by one row are closed before the next row
  // is tried. They are built but not started.
  HostDevices devices;
  return devices.Build(machine, [] { return 0; }, error) ? "" : error;
}

// Recording into a station file would destroy the user's data, so Build must recognise such a file
// however it is reached: by another spelling, an absolute path, a symbolic link or a hard link. It
// must also refuse a name that does not exist yet but that the station would later pick up as its
// own. The same holds for a file or device that another port already uses.
TEST_F(HostMachineFileTest, ARecordFileIsNeverOneOfTheStationsOwnFilesOrAnotherPortsFile) {
  const std::map<std::string, std::string> own = {
      {"ZELTRIX.CFG", "COM2\r\nCOM3\r\n"}, {"CW.BUF", "CQ CQ\r\n"}, {"qso.mac", "TNX\r\n"}, {"contact.txt", "0 1\n"}};
  for (const auto& [name, text] : own) Write(name, text);
  ASSERT_EQ(symlink("ZELTRIX.CFG", (dir + "/keying.log").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/logs").c_str(), 0700), 0);
  // A hard link has no target to resolve: both names are equal entries for one file. Only
  // comparing the files themselves, not their paths, can show that logs/hard.log is CW.BUF.
  ASSERT_EQ(link((dir + "/CW.BUF").c_str(), (dir + "/logs/hard.log").c_str()), 0);
  // The target is relative to the link's own folder, so from logs/ it leads back to qso.mac in the
  // station folder.
  ASSERT_EQ(symlink("../qso.mac", (dir + "/logs/link.log").c_str()), 0);
  struct Row { std::string text; std::string error; } rows[] = {
      {"COM2 = record ZELTRIX.CFG", "MACHINE.INI:1: record file 'ZELTRIX.CFG' is the station's own ZELTRIX.CFG"},
      {"\nCOM2 = record MACHINE.INI", "MACHINE.INI:2: record file 'MACHINE.INI' is the station's own MACHINE.INI"},
      {"COM2 = record ./CW.BUF", "MACHINE.INI:1: record file './CW.BUF' is the station's own CW.BUF"},
      {"COM2 = record " + dir + "/qso.mac", "MACHINE.INI:1: record file '" + dir + "/qso.mac' is the station's own qso.mac"},
      {"COM2 = record keying.log", "MACHINE.INI:1: record file 'keying.log' is the station's own ZELTRIX.CFG"},
      {"COM2 = record logs/hard.log", "MACHINE.INI:1: record file 'logs/hard.log' is the station's own CW.BUF"},
      {"COM2 = record logs/link.log", "MACHINE.INI:1: record file 'logs/link.log' is the station's own qso.mac"},
      // Not there yet, but DOS would see it as a station file next to the others.
      {"COM2 = record zeltrix.cfg", "MACHINE.INI:1: record file 'zeltrix.cfg' would be read as one of the station's own files"},
      {"COM2 = record NEW.Buf", "MACHINE.INI:1: record file 'NEW.Buf' would be read as one of the station's own files"},
      {"COM2 = record logs/../x.MAC", "MACHINE.INI:1: record file 'logs/../x.MAC' would be read as one of the station's own files"},
      {"COM2 = record contact.txt\nCOM4 = replay contact.txt", "MACHINE.INI:1: record file 'contact.txt' is COM4's replay file too"},
      {"COM2 = record contact.txt\nCOM4 = contacts contact.txt\npaddle = COM4", "MACHINE.INI:1: record file 'contact.txt' is COM4's contacts file too"},
      {"COM1 = record a.log\nCOM3 = record ./a.log", "MACHINE.INI:1: record file 'a.log' is COM3's record file too"},
      {"COM1 = tty /dev/null\nCOM2 = record /dev/../dev/null", "MACHINE.INI:2: record file '/dev/../dev/null' is COM1's tty device too"},
      // Elsewhere such names are not the station's.
      {"COM2 = record logs/ZELTRIX.CFG", ""},
      {"COM2 = record logs/day.buf\nCOM4 = replay contact.txt", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(BuildError(*this, row.text), row.error) << row.text;
    // The message alone is not enough: if the file were opened for recording before the check, it
    // could already have been emptied when the error came. Reading every file back after each row
    // shows that the refusal came first.
    for (const auto& [name, text] : own) {
      std::ifstream in(dir + "/" + name, std::ios::binary);
      std::stringstream kept;
      kept << in.rdbuf();
      EXPECT_EQ(kept.str(), text) << row.text << ": " << name;
    }
  }
}

TEST_F(HostMachineFileTest, AFileThatCannotBeOpenedIsAnErrorOfTheLineThatNamesIt) {
  // One FIFO serves two rows with different reasons. As a replay source it is refused for not
  // being a regular file; as a record target it is refused because nobody reads it, where a plain
  // blocking open would wait for a reader and hang the start.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  struct Row { const char* text; std::string error; } rows[] = {
      {"\nCOM4 = replay nofile.txt", "MACHINE.INI:2: cannot open nofile.txt: No such file or directory"},
      {"COM4 = replay fifo", "MACHINE.INI:1: cannot open fifo: not a regular file"},
      {"COM4 = replay /dev/zero", "MACHINE.INI:1: cannot open /dev/zero: not a regular file"},
      {"\n\nCOM2 = record fifo", "MACHINE.INI:3: cannot create fifo: a FIFO that no program reads"},
      {"sound = zeltrix-no-such-device", "MACHINE.INI:1: cannot open sound device 'zeltrix-no-such-device'"},
      {"sound = default", ""},  // on a machine without sound, silent and no error
      {"sound = none", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(BuildError(*this, row.text), row.error) << row.text;
}

TEST_F(HostMachineFileTest, ARecordFifoWithAReaderIsWritten) {
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // The reader must be open before Build, since a FIFO without one is refused. O_NONBLOCK lets
  // this open return at once although no writer exists yet; without it the test would wait here
  // for itself.
  int reader = open((dir + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Write("MACHINE.INI", "COM2 = record fifo\nsound = none\n");
  MachineDescription machine;
  std::string error;
  ASSERT_TRUE(LoadMachineDescription(machine, error)) << error;
  // The BIOS table and the ports are set up from the description before the devices start, the
  // same order the station needs for a write to COM2 to reach its record log.
  ResetMachine(BiosConfigFor(machine));
  {
    // The inner block ends the life of the devices before the FIFO is read, so whatever they wrote
    // has been handed over by then. The bytes stay in the pipe because the reader is still open.
    HostDevices devices;
    ASSERT_TRUE(devices.Build(machine, [] { return 0; }, error)) << error;
    devices.Start();
    // 0x2FC is COM2's modem control register, its base 0x2F8 plus 4, and bit 0 is DTR. This gives
    // the log's "0 0 01": tick 0, microsecond 0 from the fixed clock, and the register value.
    // KeyUpAndSilence then gives "0 0 00".
    PortOut(0x2FC, 0x01);
    devices.KeyUpAndSilence();
    devices.Stop();
  }
  char buf[64] = {};
  ssize_t n = read(reader, buf, sizeof buf - 1);
  close(reader);
  ResetMachine();
  // read returns -1 on failure, and as a string length that would turn into a huge number.
  // Treating it as 0 makes the test fail with an empty string instead of an exception.
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "0 0 01\n0 0 00\n");
}

TEST(HostMachineIniTest, TheCopyLogIsOneFileName) {
  MachineDescription machine;
  std::string error;
  ASSERT_TRUE(ParseMachineIni("COM2 = none\nLOG = Copy.Log  # what I heard and sent", "MACHINE.INI", machine, error))
      << error;
  EXPECT_EQ(machine.log_path, "Copy.Log");
  EXPECT_EQ(machine.log_line, 2);
  using namespace std::string_view_literals;
  struct Row { std::string_view text; const char* error; } rows[] = {
      {"log =", "MACHINE.INI:1: log needs a file name"},
      {"log = copy.log old.log", "MACHINE.INI:1: unexpected 'old.log'"},
      {"log = a.log\n\nlog = b.log", "MACHINE.INI:3: log already given on line 1"},
      {"log = copy\0.log"sv, "MACHINE.INI:1: a NUL byte in the name"},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(ParseMachineIni(row.text, "MACHINE.INI", machine, error)) << row.text;
    EXPECT_EQ(error, row.error) << row.text;
  }
}

// The copy log follows the record file's rules on station files and on files already in use, but
// it adds to an existing file. The folder's own path is a useful row: it exists, yet it cannot be
// opened for writing.
TEST_F(HostMachineFileTest, TheCopyLogIsAppendedToAndWhatCannotBeOneIsAnErrorOfItsLine) {
  Write("ZELTRIX.CFG", "COM2\r\n");
  Write("copy.log", "2026-01-01 00:00:00Z RX OLD COPY\n");
  struct Row { std::string text; std::string error; } rows[] = {
      {"log = copy.log", ""},
      {"\nlog = no-such-folder/copy.log",
       "MACHINE.INI:2: cannot open no-such-folder/copy.log for appending: No such file or directory"},
      {"log = " + dir, "MACHINE.INI:1: cannot open " + dir + " for appending: Is a directory"},
      {"log = ZELTRIX.CFG", "MACHINE.INI:1: log file 'ZELTRIX.CFG' is the station's own ZELTRIX.CFG"},
      {"log = NEW.BUF", "MACHINE.INI:1: log file 'NEW.BUF' would be read as one of the station's own files"},
      {"COM2 = record a.log\nlog = ./a.log", "MACHINE.INI:2: log file './a.log' is COM2's record file too"},
  };
  for (const Row& row : rows) EXPECT_EQ(BuildError(*this, row.text), row.error) << row.text;
  std::ifstream in(dir + "/copy.log");
  std::stringstream kept;
  kept << in.rdbuf();
  // The first row built successfully with this log, so the unchanged text shows that opening it
  // neither emptied it nor wrote anything.
  EXPECT_EQ(kept.str(), "2026-01-01 00:00:00Z RX OLD COPY\n");
  // The refused name must not have been created either. An empty NEW.BUF left behind would be
  // taken for a station file at the next start.
  EXPECT_EQ(access((dir + "/NEW.BUF").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace platform::host
