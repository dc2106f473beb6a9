// Transmit mode: the keyboard loop while the station sends.
#pragma once

#include <string_view>

#include "core/station.h"

void TransmitMode(Station& s);
// For text from the network keyer, typed as it were: Queued goes into the
// queue whole and Shown (0 for nothing) into the popup's echo. False when the
// queue has no room for all of Queued, which is then dropped.
bool QueueNetworkCharacters(Station& s, std::string_view queued, char shown);
// Shows C in the TRANSMIT popup and keeps it in the echo, as a typed key is
// (what the paddle keyed, read back).
void EchoCharacter(Station& s, char c);
// Shows TxSpeed on the status line from inside transmit mode.
void ShowTxSpeed(Station& s);
