// Transmit mode: the keyboard loop while the station sends.
#pragma once

#include "core/station.h"

void TransmitMode(Station& s);
