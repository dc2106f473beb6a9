// The station's operations on the PC's serial ports, timer, interrupt
// controller, speaker and BIOS data area, written literally on the port space.
#pragma once

#include <cstdint>

#include "core/station.h"
#include "platform/vectors.h"

std::uint8_t ComPortCount();
std::uint16_t ComPortBase(int n);
std::uint8_t ReadModemStatus(const Station& s);
// The modem status register of the paddle's port.
std::uint8_t ReadPaddleContacts(const Station& s);
void WriteModemControl(const Station& s, std::uint8_t value);
// The TX port's modem control register as last written.
std::uint8_t ReadKeyLine(const Station& s);
// The host released the TX port's keying on its own (its watchdog, after the
// tick stalled) since the station last released the key or forgot it.
bool KeyReleasedByHost(const Station& s);
void ForgetHostRelease(const Station& s);
// The tick sends: the host's timer keeps this tick's timing on the wire.
void NoteTickSends();
// The host took the transmitter off the air (a suspend) since the last call.
bool SendingStoppedByHost();
// Sending stopped: what the TX port's keying interface still delays is dropped.
void CutKeying(const Station& s);
// Ticks from the station's key write to the TX port's key wire.
int KeyingDelayTicks(const Station& s);
// Timer interrupts since the fast tick was programmed: the tick's own clock.
std::uint64_t TickCount();

// The RX port's line, where it hears a receiver's audio, finds its tone anew.
void SearchReceiveTone(const Station& s);
void ClearRts(const Station& s);
void SpeakerOn(std::uint16_t hz);
void SpeakerOff();
void SetTimerDivisor(std::uint16_t divisor);
void AcknowledgeInterrupt();
platform::Vector GetTimerVector();
void SetTimerVector(platform::Vector v);
