// Receive-mode keys and the help popup.
#pragma once

#include "core/station.h"

void ReceiveCommands(Station& s);
void HelpScreen(Station& s);
