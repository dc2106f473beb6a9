// The synchro: the sampling period follows the sender, or is set by hand.
#pragma once

#include <cstdint>

#include "core/station.h"

void AdjustSynchro(Station& s);
void ClearSynchroSamples(Station& s);
void SynchroSlower(Station& s, std::uint8_t n);
void SynchroFaster(Station& s, std::uint8_t n);
