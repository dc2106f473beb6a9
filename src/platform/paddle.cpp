// The paddle's wiring, kept with the machine.
#include "platform/paddle.h"

#include "platform/machine_state.h"

namespace platform {

// Keeps the paddle wiring in the shared machine as one struct under the interrupt lock, and passes
// the sidetone's mode to the speaker sink if one is attached.
void SetPaddleWiring(const PaddleWiring& wiring) {
  InterruptsOff off(InterruptLock());
  TheMachine().paddle = wiring;
}

PaddleWiring GetPaddleWiring() {
  InterruptsOff off(InterruptLock());
  return TheMachine().paddle;
}

void SetSidetoneLive(bool live) {
  InterruptsOff off(InterruptLock());
  if (SpeakerSink* speaker = TheMachine().speaker) speaker->SetLive(live);
}

}  // namespace platform
