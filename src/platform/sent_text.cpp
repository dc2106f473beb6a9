// The watcher of the sent text, kept with the machine.
#include "platform/sent_text.h"

#include "platform/machine_state.h"

namespace platform {

// Holds one watcher as a copied set of callbacks, each of which may be null. The setter takes the
// interrupt lock; the tellers take none and rely on their caller's context to hold it.
void SetSentTextTap(const SentTextTap& tap) {
  InterruptsOff off(InterruptLock());
  TheMachine().sent_text_tap = tap;
}

void TellCharacterBegins() {
  const SentTextTap& tap = TheMachine().sent_text_tap;
  if (tap.begins) tap.begins(tap.context);
}

void TellKeyed(char c) {
  const SentTextTap& tap = TheMachine().sent_text_tap;
  if (tap.keyed) tap.keyed(tap.context, c);
}

void TellTextEnded(bool cut) {
  const SentTextTap& tap = TheMachine().sent_text_tap;
  if (tap.ended) tap.ended(tap.context, cut);
}

}  // namespace platform
