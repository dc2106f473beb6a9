// The fixed picture of the main screen.
#pragma once

#include "core/station.h"

void DrawMainBoxes(Station& s);
void DrawStatusAndFiles(Station& s);
