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
void CharacterDone(Station& s);
// One tick of a tune at the head of the queue: the key held down for Ticks + 1
// ticks. True once it is over, the caller then removes it; a tune the host's
// watchdog cut leaves a blank at the head, whose letter gap comes first.
bool TuneStep(Station& s, std::int16_t ticks);
void KeyerOff(Station& s);
