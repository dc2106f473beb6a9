// The station's hardware operations, written on the port space as on the PC.
#include "platform/hardware.h"

#include "platform/machine.h"

using platform::BiosByte;
using platform::BiosWord;
using platform::PortIn;
using platform::PortOut;

namespace {

constexpr std::uint16_t kPitChannel0 = 0x40;
constexpr std::uint16_t kPitChannel2 = 0x42;
constexpr std::uint16_t kPitControl = 0x43;
constexpr std::uint16_t kPortB = 0x61;
constexpr std::uint8_t kSpeakerBits = 0x03;
constexpr std::uint8_t kChannel2SquareWave = 0xB6;
constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint8_t kNonSpecificEoi = 0x20;
constexpr std::uint8_t kMcrRtsBit = 1;

}  // namespace

// The equipment word keeps the number of serial ports in bits 9 to 11. The byte read here is its
// high half, where they are bits 1 to 3: 0x04 gives 2.
std::uint8_t ComPortCount() { return (BiosByte(platform::kBiosEquipment + 1) & 0x0E) >> 1; }

// N counts from 1, as in COM1: N = 3 reads the word 4 bytes into the table.
std::uint16_t ComPortBase(int n) {
  return BiosWord(static_cast<std::uint16_t>(platform::kBiosComBase + 2 * n - 2));
}

std::uint8_t ReadModemStatus(const Station& s) { return PortIn(s.RxPort); }

std::uint8_t ReadPaddleContacts(const Station& s) { return PortIn(s.Paddle.Port); }

void WriteModemControl(const Station& s, std::uint8_t value) { PortOut(s.TxPort, value); }

std::uint8_t ReadKeyLine(const Station& s) { return PortIn(s.TxPort); }

bool KeyReleasedByHost(const Station& s) { return platform::KeyReleasedBehind(s.TxPort); }

void ForgetHostRelease(const Station& s) { platform::ForgetKeyReleasesBehind(s.TxPort); }

void NoteTickSends() { platform::NoteSending(); }

bool SendingStoppedByHost() { return platform::TakeHostStop(); }

void CutKeying(const Station& s) { platform::CutKeyingBehind(s.TxPort); }

int KeyingDelayTicks(const Station& s) { return platform::KeyDelayTicksBehind(s.TxPort); }

std::uint64_t TickCount() { return platform::TicksSinceProgrammed(); }

void SearchReceiveTone(const Station& s) { platform::SearchToneBehind(s.RxPort); }

void ClearRts(const Station& s) {
  // RxPort is the modem status register, base + 6; the modem control register is at base + 4. It
  // is read first so that only RTS drops and the other bits stay.
  std::uint16_t mcr = static_cast<std::uint16_t>(s.RxPort - 2);
  std::uint8_t v = PortIn(mcr);
  PortOut(mcr, static_cast<std::uint8_t>(v & ~(1u << kMcrRtsBit)));
}

// Hz must be at least 19: a lower tone's divisor does not fit in 16 bits. 700 Hz gives 1704, sent
// as 0xA8 and then 0x06.
void SpeakerOn(std::uint16_t hz) {
  std::uint16_t divisor = static_cast<std::uint16_t>(platform::kPitHz / hz);
  std::uint8_t b = PortIn(kPortB);
  // A speaker already sounding only gets a new divisor, so the channel is not set up again.
  if ((b & kSpeakerBits) == 0) {
    PortOut(kPortB, static_cast<std::uint8_t>(b | kSpeakerBits));
    PortOut(kPitControl, kChannel2SquareWave);
  }
  PortOut(kPitChannel2, static_cast<std::uint8_t>(divisor & 0xFF));
  PortOut(kPitChannel2, static_cast<std::uint8_t>(divisor >> 8));
}

void SpeakerOff() { PortOut(kPortB, static_cast<std::uint8_t>(PortIn(kPortB) & ~kSpeakerBits)); }

// No control word goes out here: channel 0 must already expect the low byte, then the high byte.
// The 8253 takes a divisor of 0 as 65536.
void SetTimerDivisor(std::uint16_t divisor) {
  PortOut(kPitChannel0, static_cast<std::uint8_t>(divisor & 0xFF));
  PortOut(kPitChannel0, static_cast<std::uint8_t>(divisor >> 8));
}

// Until this is sent, the controller holds back further timer interrupts.
void AcknowledgeInterrupt() { PortOut(kPicCommand, kNonSpecificEoi); }

platform::Vector GetTimerVector() { return platform::GetVector(8); }
void SetTimerVector(platform::Vector v) { platform::SetVector(8, v); }
