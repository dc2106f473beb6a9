// Transmit mode: the keyboard loop while the station sends.
#pragma once

#include "core/station.h"

void TransmitMode(Station& s);
// For text from the network keyer, typed as it were: Queued goes into the
// queue and Shown (0 for nothing) into the popup's echo. False when the queue
// is full and the character dropped.
bool QueueNetworkCharacter(Station& s, char queued, char shown);
// Shows TxSpeed on the status line from inside transmit mode.
void ShowTxSpeed(Station& s);
