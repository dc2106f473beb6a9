// The file scans of start-up and the Alt-B / Alt-M menus.
#pragma once

#include "core/station.h"

void ScanBufferFiles(Station& s);
void ScanMacroFiles(Station& s);
void BufferFileMenu(Station& s);
void MacroFileMenu(Station& s);
