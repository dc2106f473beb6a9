// Fuzzes the MACHINE.INI reader: any bytes give either one error line naming
// the file and a line of it, or a description whose every value is in range.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/process/machine_ini.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "machine description: %s\n", what);
  // Aborting is what makes libFuzzer count the input as a failure and keep it; the message only
  // says which rule broke.
  std::abort();
}

// True for exactly one of the four bits: zero, or two bits ORed together, matches none of them.
bool IsLineBit(std::uint8_t bit) {
  return bit == platform::kMsrCts || bit == platform::kMsrDsr || bit == platform::kMsrRi || bit == platform::kMsrDcd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::host;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';

  MachineDescription machine;
  std::string error;
  if (!ParseMachineIni(text, "MACHINE.INI", machine, error)) {
    Check(error.rfind("MACHINE.INI:", 0) == 0, "an error that does not name the file");
    // The prefix "MACHINE.INI:" is 12 characters, so the line number starts at index 12. In
    // "MACHINE.INI:7: ..." the next colon is at 13; one at 12 would mean an empty number.
    std::size_t colon = error.find(':', 12);
    Check(colon != std::string::npos && colon > 12, "an error without a line number");
    // strtoul gives 0 when no digits stand there, which the lower bound of 1 then refuses.
    std::size_t line = std::strtoul(error.c_str() + 12, nullptr, 10);
    Check(line >= 1 && line <= lines, "an error naming a line the file does not have");
    Check(error.find('\n') == std::string::npos, "an error of more than one line");
    return 0;
  }
  for (const PortDescription& port : machine.com) {
    bool named = port.kind == PortKind::kTty || port.kind == PortKind::kRecord || port.kind == PortKind::kReplay ||
                 port.kind == PortKind::kContacts;
    Check(!named || !port.path.empty(), "a port without its file or device");
    Check(port.path.find('\0') == std::string::npos, "a NUL byte in a name");
    Check(port.path.find_first_of(" \t\r\n") == std::string::npos, "a blank in a name");
    Check(IsLineBit(port.line_bit), "a line that is not CTS, DSR, RI or DCD");
    if (port.kind == PortKind::kPractice) {
      Check(port.practice.wpm >= 1 && port.practice.wpm <= 100, "a speed out of range");
      Check(port.practice.spread_percent >= 0 && port.practice.spread_percent <= 100, "a spread out of range");
    }
    // The test for at least 1 comes before the cast, since a negative number would turn into a
    // huge unsigned one.
    Check(port.kind == PortKind::kNone || (port.source_line >= 1 && static_cast<std::size_t>(port.source_line) <= lines),
          "a port without the line that gave it");
  }
  const platform::PaddleWiring& paddle = machine.paddle;
  // Ports count from 1 here and 0 means no paddle. This range must hold before com - 1 is used as
  // an index below.
  Check(paddle.com >= 0 && paddle.com <= platform::kComPorts, "a paddle on no COM port");
  if (paddle.com) {
    Check(machine.com[paddle.com - 1].kind != PortKind::kNone, "a paddle on a port that is none");
    Check(IsLineBit(paddle.dot_bit) && IsLineBit(paddle.dash_bit) && paddle.dot_bit != paddle.dash_bit,
          "paddle contacts that are not two of CTS, DSR, RI and DCD");
    Check(paddle.hang_ms >= 0 && paddle.hang_ms <= platform::PaddleWiring::kMaxHangMs, "a hang out of range");
  }
  // paddle.com holds a single number, so this also rules out two contacts ports: one at index 1
  // needs paddle.com to be 2.
  for (int i = 0; i < platform::kComPorts; ++i)
    Check(machine.com[i].kind != PortKind::kContacts || paddle.com == i + 1, "a contacts port without its paddle");
  Check(!machine.sound.empty(), "no sound device");
  Check(machine.sound.find('\0') == std::string::npos, "a NUL byte in the sound device");
  return 0;
}
