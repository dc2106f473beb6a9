// 8254 interval timer: channel 0 paces IRQ 0 (the station's fast tick), channel 2
// with the gate bits of port 0x61 drives the speaker. Data ports take the low
// then the high byte, the access mode the BIOS leaves set.
#include "platform/machine_state.h"

namespace platform {

namespace {

// Turns the station's writes to the timer ports and port 0x61 into a tick divisor and a speaker
// tone. PitPortOut collects two data bytes for a reload value; channel 0 then restarts the tick
// count and tells the divisor listener, while channel 2 and the gate bits go through
// UpdateSpeaker. ReportSpeaker passes a changed tone to the sink, but UpdateSpeaker does not call
// it during an interrupt.
constexpr std::uint16_t kChannel0 = 0x40;
constexpr std::uint16_t kChannel2 = 0x42;
constexpr std::uint16_t kControl = 0x43;
constexpr std::uint16_t kPortB = 0x61;
constexpr std::uint8_t kSpeakerGate = 0x01;
constexpr std::uint8_t kSpeakerData = 0x02;

std::uint32_t Reload(const Pit8254::Channel& c) { return c.reload == 0 ? 65536u : c.reload; }

void UpdateSpeaker(Machine& m) {
  // Needs both gate bits and a loaded count: with port61 at 0x01 or 0x02 the speaker is silent,
  // with 0x03 it can sound.
  bool on = (m.port61 & (kSpeakerGate | kSpeakerData)) == (kSpeakerGate | kSpeakerData) &&
            m.pit.ch[2].counting;
  std::uint32_t hz = kPitHz / Reload(m.pit.ch[2]);
  m.speaker_on = on;
  m.speaker_hz = hz;
  if (!m.in_interrupt) ReportSpeaker();
}

}  // namespace

void ReportSpeaker() {
  Machine& m = TheMachine();
  // While silent, a new frequency alone is not reported; it goes out with the next switch to on.
  if (m.speaker_on == m.reported_on && (!m.speaker_on || m.speaker_hz == m.reported_hz)) return;
  m.reported_on = m.speaker_on;
  m.reported_hz = m.speaker_hz;
  if (m.speaker) m.speaker->SetTone(m.speaker_on, m.speaker_hz);
}

namespace {

// Returns true when the write completed a new reload value.
bool WriteData(Pit8254::Channel& c, std::uint8_t value) {
  if (c.low_byte_next) {
    c.latched_low = value;
    c.low_byte_next = false;
    return false;
  }
  // The old reload stays until the high byte comes: 0x00 then 0x04 gives 0x0400, a divisor of
  // 1024.
  c.reload = static_cast<std::uint16_t>(c.latched_low | (value << 8));
  c.low_byte_next = true;
  c.counting = true;
  return true;
}

}  // namespace

bool PitPortIn(std::uint16_t port, std::uint8_t& value) {
  Machine& m = TheMachine();
  if (port == kPortB) {
    value = m.port61;
    return true;
  }
  return port == kChannel0 || port == kChannel2 || port == kControl;  // counters read 0
}

bool PitPortOut(std::uint16_t port, std::uint8_t value) {
  Machine& m = TheMachine();
  switch (port) {
    case kChannel0:
      if (WriteData(m.pit.ch[0], value)) {
        m.pit.ticks_since_programmed = 0;
        // Tested before the flag is set below, or the first programming would not restart this
        // count.
        if (!m.pit.programmed) m.pit.ticks_since_first_programmed = 0;
        m.pit.programmed = true;
        if (m.divisor_listener) m.divisor_listener(Reload(m.pit.ch[0]), m.divisor_context);
      }
      return true;
    case kChannel2:
      if (WriteData(m.pit.ch[2], value)) UpdateSpeaker(m);
      return true;
    case kControl: {
      int channel = value >> 6;
      if (channel < 3) {
        // Drops a half-written pair, so the next data byte is the low one; 0xB6 >> 6 picks channel
        // 2.
        m.pit.ch[channel].low_byte_next = true;
        m.pit.ch[channel].counting = false;
      }
      if (channel == 2) UpdateSpeaker(m);
      return true;
    }
    case kPortB:
      m.port61 = value;
      UpdateSpeaker(m);
      return true;
    default:
      return false;
  }
}

std::uint32_t TimerDivisor() { return Reload(TheMachine().pit.ch[0]); }
double TimerRateHz() { return static_cast<double>(kPitHz) / TimerDivisor(); }
std::uint64_t TicksSinceProgrammed() { return TheMachine().pit.ticks_since_programmed; }
std::uint64_t TicksSinceFirstProgrammed() { return TheMachine().pit.ticks_since_first_programmed; }

}  // namespace platform
