// The station's life cycle: start-up, the fast timer tick, shutdown.
#pragma once

#include <cstdint>

#include "core/station.h"

// Start-up through the installed tick (steps up to the main loop).
void StartUp(Station& s);
// Repeats ReceiveCommands until QuitRequested, waiting for keys in between.
void MainLoop(Station& s);
// The whole run; returns the exit code.
int RunStation(Station& s);

void TimerTick(Station& s);
// Ticks after this one whose work changes nothing outside unless an input
// changes (the host need not wake for them); the tick notes it at its end.
std::uint64_t QuietTicksAhead(const Station& s);
void ForwardTick(Station& s);
bool ConfigPresent();
void Shutdown(Station& s);
// Vector 8 entry: Context is the Station.
void TimerTickHandler(void* context);
