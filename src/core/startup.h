// The station's life cycle: start-up, the fast timer tick, shutdown.
#pragma once

#include "core/station.h"

// Start-up through the installed tick (steps up to the main loop).
void StartUp(Station& s);
// Repeats ReceiveCommands until QuitRequested, waiting for keys in between.
void MainLoop(Station& s);
// The whole run; returns the exit code.
int RunStation(Station& s);

void TimerTick(Station& s);
void ForwardTick(Station& s);
bool ConfigPresent();
void Shutdown(Station& s);
// Vector 8 entry: Context is the Station.
void TimerTickHandler(void* context);
