// MACHINE.INI, the description of the emulated PC: what stands behind each
// COM port, where a paddle is wired and where the sidetone goes. Without the file: the host's ttyS0..3
// that answer, and the default sound device.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/serial/serial_tty.h"
#include "platform/lines/line_sources.h"
#include "platform/machine.h"
#include "platform/paddle.h"

namespace platform::host {

constexpr const char* kMachineFileName = "MACHINE.INI";
constexpr std::uint16_t kStandardComBase[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

enum class PortKind { kNone, kTty, kRecord, kPractice, kReplay, kAudio, kWav, kContacts };

struct PortDescription {
  PortKind kind = PortKind::kNone;
  std::string path;  // tty device, record, replay, contacts or wav file, ALSA capture device
  PracticeOptions practice;
  LineClock clock = LineClock::kTick;  // practice, replay, contacts and wav
  std::uint8_t line_bit = kMsrCts;     // practice, replay, audio and wav
  double tone_hz = 0;                  // audio and wav; 0 for `tone auto`
  KeyingOptions keying;                // tty and record
  int source_line = 0;                 // where the file gave it
};

// `cwdaemon = [ADDRESS:]PORT`: where the network keyer listens, loopback
// unless an address is given.
struct NetKeyerDescription {
  bool enabled = false;
  std::uint32_t address = 0x7F000001;  // IPv4, host order
  std::uint16_t port = 0;
  int source_line = 0;
};

struct MachineDescription {
  PortDescription com[kComPorts];
  NetKeyerDescription cwdaemon;
  std::string sound = "default";  // "none", "default" or an ALSA device name
  int sound_line = 0;             // where the file named it; 0 for the default
  std::string file_name;          // the description's file; empty for the default
  std::string log_path;           // `log = FILE`, the copy log; empty for none
  int log_line = 0;
  PaddleWiring paddle;            // `paddle = COMn ...`; com 0 without one
  int paddle_line = 0;
};

// Checks for the values of a line, shared by every port kind. Each gives the
// problem in the words of an error line, or empty.
// A file or device name: a NUL byte would cut it short behind the user's back.
std::string NameProblem(std::string_view name);
// A number from Min to Max, all of Word; "nan" is never in range.
bool ParseNumberIn(std::string_view word, double min, double max, double& out);
// A tone: `auto` (0) or 100 to 2400 Hz, as `tone` takes it here and --decode --tone.
std::string ParseTone(std::string_view value, double& tone_hz);
// `[ADDRESS:]PORT`, ADDRESS a dotted IPv4 address, PORT 1..65535. Returns the
// problem, or empty.
std::string ParseListenAddress(std::string_view value, NetKeyerDescription& out);
// The place of a port's line for an error: "MACHINE.INI:3".
std::string PlaceOf(const MachineDescription& machine, int line);
// A file a port writes (and the copy log) must be none of the station's own files (ZELTRIX.CFG,
// MACHINE.INI, the .BUF and .MAC files of the station folder, under any
// spelling that DOS would see as one of them) and no file or device that
// another port uses: compared by identity, so that a link or another path to
// the same file is caught too. False with Error "MACHINE.INI:N: problem".
bool CheckPortFiles(const MachineDescription& machine, std::string& error);

// Parses the text of a description. False with Error "FILE:LINE: problem".
bool ParseMachineIni(std::string_view text, const std::string& file_name, MachineDescription& machine, std::string& error);
// MACHINE.INI of the current directory (its name matched without regard to
// case), or the default description when there is none.
bool LoadMachineDescription(MachineDescription& machine, std::string& error, ModemIo& io = PosixModemIo(),
                            const SerialPaths& paths = SystemSerialPaths());
// The line said once after the end when the station ran on nothing: no
// MACHINE.INI and no serial port that answered. Empty otherwise, and for a
// MACHINE.INI that names no port (it was asked for).
std::string NoPortsNotice(const MachineDescription& machine);
// The serial ports as a real BIOS lists them: counted up to the last port that
// is there, a missing one below it with base 0.
MachineConfig BiosConfigFor(const MachineDescription& machine);
// A fresh machine as the description has it: its BIOS table, and the
// paddle's wiring for the station to take at its start.
void ResetMachineFor(const MachineDescription& machine);

}  // namespace platform::host
