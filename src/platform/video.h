// Video memory and the video BIOS services the station uses: 80 x 25 text
// cells of (character, attribute) at segment 0xB800 (0xB000 in mode 7), the
// cursor shape (service 1) and character/attribute at the cursor (8 and 9).
#pragma once

#include <cstdint>

namespace platform {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenBytes = kScreenColumns * kScreenRows * 2;

// 0xB000 when the BIOS video mode byte is 7, else 0xB800.
std::uint16_t VideoSegment();
// The cells of a video segment (0xB000 or 0xB800); other segments have none.
std::uint8_t* VideoMemory(std::uint16_t segment);
// The cells currently on display (those of the current mode's segment).
std::uint8_t* ActiveVideoMemory();

// Service 1: cursor shape, start and end scan line. Bit 5 of the start hides it.
void SetCursorShape(std::uint8_t start, std::uint8_t end);
std::uint8_t CursorStart();
std::uint8_t CursorEnd();
bool CursorVisible();

// Services 8 and 9 at the console cursor, page 0.
void ReadCharAttr(std::uint8_t& ch, std::uint8_t& attr);
void WriteCharAttr(std::uint8_t ch, std::uint8_t attr, std::uint16_t count);

// Incremented on every change of video memory, cursor or pointer: the renderer's
// cue that a new frame is due.
std::uint64_t VideoGeneration();
void MarkVideoChanged();
// Called, with the interrupt lock held, on every such change: it must only
// note it and wake whoever shows the screen (no waiting, no allocation).
void SetVideoListener(void (*listener)(void* context), void* context);

// Whether the operator can see the screen: false while the host's terminal is
// smaller than it (nothing may then happen unseen). Set by the host, any
// thread; a change wakes the foreground's wait for keys and datagrams.
void SetScreenShown(bool shown);
bool ScreenShown();

}  // namespace platform
