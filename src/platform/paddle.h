// A paddle (or straight key) wired to two status inputs of a COM port, as the
// machine description names it: which inputs are the dot and dash contacts,
// and how the station's keyer is to read them. The station takes it at start.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace platform {

enum class PaddleMode : std::uint8_t { kIambicA, kIambicB, kUltimatic, kBug, kStraight };

struct PaddleWiring {
  static constexpr int kDefaultHangMs = 2000;
  static constexpr int kMaxHangMs = 10000;

  int com = 0;  // 1..4; 0 when no paddle is wired
  std::uint8_t dot_bit = kMsrCts;  // MSR bits of the two contacts (closed = active)
  std::uint8_t dash_bit = kMsrDsr;
  PaddleMode mode = PaddleMode::kIambicB;
  bool reverse = false;    // dot and dash swapped
  bool autospace = false;  // a letter gap before an element started from rest
  int hang_ms = kDefaultHangMs;
};

// Set by the host (or a test) before the station starts; ResetMachine clears it.
void SetPaddleWiring(const PaddleWiring& wiring);
PaddleWiring GetPaddleWiring();

// The paddle keys: the sidetone follows the operator's hand with the least
// delay the sound device allows. Otherwise (text from the queue) it may lag
// the key by a fixed delay, so that the host wakes less to feed it. From the
// tick, with the interrupt lock held; constant-time.
void SetSidetoneLive(bool live);

}  // namespace platform
