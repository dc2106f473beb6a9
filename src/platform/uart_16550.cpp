// 16550 UART modem registers of COM1..COM4: the modem control register (base + 4)
// drives DTR/RTS of the attached line, the modem status register (base + 6)
// reports CTS, DSR, RI and DCD in bits 4..7. A port without a line reads 0.
#include "platform/machine_state.h"

namespace platform {

namespace {

constexpr std::uint16_t kMcrOffset = 4;
constexpr std::uint16_t kMsrOffset = 6;

// Matches a port to the UART whose base plus the offset equals it: with base 0x3F8, offset 4
// claims 0x3FC. Entries with base 0 are skipped, and a port nobody claims gives null.
Uart16550* Claiming(std::uint16_t port, std::uint16_t offset) {
  Machine& m = TheMachine();
  for (auto& u : m.uart)
    if (u.base != 0 && port == u.base + offset) return &u;
  return nullptr;
}

}  // namespace

bool UartPortIn(std::uint16_t port, std::uint8_t& value) {
  if (Uart16550* u = Claiming(port, kMsrOffset)) {
    // The mask keeps the low four bits at 0 whatever the line returns.
    value = u->line ? static_cast<std::uint8_t>(u->line->ModemStatus(TicksSinceProgrammed()) & 0xF0) : 0;
    return true;
  }
  if (Uart16550* u = Claiming(port, kMcrOffset)) {
    value = u->mcr;
    return true;
  }
  return false;
}

bool UartPortOut(std::uint16_t port, std::uint8_t value) {
  if (Uart16550* u = Claiming(port, kMcrOffset)) {
    // Only the low five bits are stored, so writing 0xFF reads back as 0x1F.
    u->mcr = value & 0x1F;
    if (u->line) {
      u->line->ModemControl(u->mcr, TicksSinceProgrammed());
      // A write with DTR low takes the releases counted so far as seen, including one counted
      // during the ModemControl call above.
      if ((u->mcr & kMcrDtr) == 0) u->releases_seen = u->line->KeyReleases();
    }
    return true;
  }
  // A write to the status register is claimed but changes nothing.
  return Claiming(port, kMsrOffset) != nullptr;
}

// Stays true until a write with DTR low or ForgetKeyReleasesBehind catches the count up.
bool KeyReleasedBehind(std::uint16_t port) {
  Uart16550* u = Claiming(port, kMcrOffset);
  return u && u->line && u->line->KeyReleases() != u->releases_seen;
}

void ForgetKeyReleasesBehind(std::uint16_t port) {
  Uart16550* u = Claiming(port, kMcrOffset);
  if (u && u->line) u->releases_seen = u->line->KeyReleases();
}

void HoldPttBehind(std::uint16_t port, bool on) {
  Uart16550* u = Claiming(port, kMcrOffset);
  if (u && u->line) u->line->HoldPtt(on);
}

void SetPttLeadBehind(std::uint16_t port, int lead_ms) {
  Uart16550* u = Claiming(port, kMcrOffset);
  if (u && u->line) u->line->SetPttLeadMs(lead_ms);
}

void CutKeyingBehind(std::uint16_t port) {
  Uart16550* u = Claiming(port, kMcrOffset);
  if (u && u->line) u->line->CutKeying();
}

int KeyDelayTicksBehind(std::uint16_t port) {
  Uart16550* u = Claiming(port, kMcrOffset);
  return u && u->line ? u->line->KeyDelayTicks() : 0;
}

// Expects the status port, base + 6, where the other helpers take base + 4.
void SearchToneBehind(std::uint16_t port) {
  Uart16550* u = Claiming(port, kMsrOffset);
  if (u && u->line) u->line->SearchTone(TicksSinceProgrammed());
}

}  // namespace platform
