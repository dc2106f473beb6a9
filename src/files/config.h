// ZELTRIX.CFG and the exit dialog.
#pragma once

#include "core/station.h"

void ReadConfig(Station& s);
// Returns 0 or the DOS error number; the old file stays whole on failure.
int WriteConfig(Station& s);
void ExitDialog(Station& s);
