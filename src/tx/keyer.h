// Keyer timing: speed to tick counts, the element steps, stopping.
#pragma once

#include <cstdint>

#include "core/station.h"

void SetTxTiming(Station& s);
void SpeedStep(Station& s, std::int16_t key_code);
void DotStep(Station& s);
void DashStep(Station& s);
void GapStep(Station& s);
void LetterGapStep(Station& s);
// The character at the head has its last mark keyed (the first tick of its
// letter gap; the blank's first tick).
void CharacterKeyed(Station& s, char c);
void CharacterDone(Station& s);
// One tick of a tune at the head of the queue: the key held down for Ticks + 1
// ticks. True once it is over, the caller then removes it.
bool TuneStep(Station& s, std::int16_t ticks);
// Key up, speaker off, counters 0, queue empty; when it empties a queue that
// held text it stops that text, and what the TX port's lead still holds of it
// never reaches the wire. A paddle keying is stopped too.
void KeyerOff(Station& s);
// KeyerOff's part for the text alone (the paddle taking over from it).
void TextOff(Station& s);
// What the TX port's lead holds, and the news of it, dropped.
void CutText(Station& s);
// A stop of whatever is being keyed, also when the queue has just run empty
// (Backspace on the last character, the right button, the watchdog).
void StopSending(Station& s);
