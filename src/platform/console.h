// The text console: a current window (1-based absolute corners), a cursor
// relative to it, a text attribute, writes with wrapping and scrolling, and the
// keyboard. Every call takes the interrupt lock for itself.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

struct ConsoleState {
  std::uint8_t x1 = 1, y1 = 1, x2 = 80, y2 = 25;  // window, absolute
  std::uint8_t cursor_x = 1, cursor_y = 1;         // absolute
  std::uint8_t attr = 0x07;
};

// Binds the console to the screen: whole-screen window, the cursor where the
// BIOS has it (top-left after reset), the attribute of the cell under it.
void ConsoleStart();

// Corners off the screen or reversed leave the previous window current;
// a valid window homes the cursor.
void SetWindow(int x1, int y1, int x2, int y2);
void GetWindow(int& x1, int& y1, int& x2, int& y2);
// Moves outside the window (column or row 0 included) are ignored.
void GotoXY(int x, int y);
int WhereX();
int WhereY();

// Foreground 0..15 (a value above 15 adds blink), background 0..7.
void SetTextColor(int colour);
void SetTextBackground(int colour);
std::uint8_t TextAttr();
void SetTextAttr(std::uint8_t attr);

void ClearWindow();
// Every byte is a glyph of code page 437; only WriteLineEnd moves to a new line.
void WriteChar(char c);
void WriteText(std::string_view text);
// Right-aligned in Width columns (no padding when it is wider).
void WriteNumber(long value, int width = 0);
void WriteLineEnd();

// A watcher of one screen region (absolute corners): told of every row the
// console's writing leaves there while that region is the current window (a
// wrap, a line end, a clear, or a write to another row), with the text
// written into the row, in code page 437, without trailing blanks. It runs on the writer's
// context with the interrupt lock held: no blocking, allocation or I/O. A
// null Tap removes it; ResetMachine removes it too.
using RowTap = void (*)(void* context, std::string_view row);
void SetRowTap(int x1, int y1, int x2, int y2, RowTap tap, void* context);
// Tells the tap of the row still open (written into and not yet left), if any.
void EndTappedRow();

// The whole console state, for the tick's receive work to save and give back.
ConsoleState SaveConsole();
void RestoreConsole(const ConsoleState& state);

// The direct writer's retrace wait: colour text mode 0..3 without an EGA/VGA
// answer to the font query. Fixed when the console starts.
bool RetraceWait();

// Keyboard. ReadKey gives a character, or 0 and then the extended code on the
// next call; it waits (without the lock) when nothing is typed.
bool KeyPressed();
char ReadKey();
// The foreground's idle wait: returns when a key is waiting (or at once in a
// simulated machine once its script is done).
void WaitForKey();
// Host input (or a test) puts a key into the keyboard buffer; Scan is the
// extended code when Ch is 0. Behind a full buffer the host holds up to 4096
// keys more, fed in as the station reads; past that a key is dropped.
void PushKey(std::uint8_t ch, std::uint8_t scan);
// Esc typed while the host cannot show the screen: no key reaches the station
// then, but sending must still be stoppable. The tick takes the request on its
// next run, in whatever mode, so that it never waits for a later one.
void RequestStopSending();
bool TakeStopSendingRequest();
// Esc while the station sends (see SendingText): the stop goes ahead of every
// key still waiting, and those keys, text it would go on to send, are dropped.
// The Esc itself is spent on the stop, as the first Esc with text pending is.
void StopSendingAhead();

}  // namespace platform
