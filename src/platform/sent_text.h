// What the keyer has sent, told to a watcher in the platform layer (the copy
// log): each character as it begins and once its last mark is keyed, and
// each end of a text. The keyer tells it on the tick's context, or on the foreground's with
// the interrupt lock held; the watcher must not block, allocate or do I/O.
#pragma once

namespace platform {

struct SentTextTap {
  // A character's first step, and the first step of its letter gap (its
  // last mark keyed).
  void (*begins)(void* context) = nullptr;
  void (*keyed)(void* context, char c) = nullptr;
  // The queue ran empty (Cut false), or the text was stopped or replaced
  // before its end (Cut true).
  void (*ended)(void* context, bool cut) = nullptr;
  void* context = nullptr;
};
// An empty tap removes it; ResetMachine removes it too.
void SetSentTextTap(const SentTextTap& tap);

void TellCharacterBegins();
void TellKeyed(char c);
void TellTextEnded(bool cut);

}  // namespace platform
