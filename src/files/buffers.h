// Buffer files and the buffer bar.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/station.h"
#include "platform/dos.h"

// What a load of a buffer or macro file came to. Unreadable: found, but it
// could not be opened or read; it was reported and nothing changed.
enum class FileLoad : std::uint8_t { kLoaded, kMissing, kUnreadable };

FileLoad LoadBufferFile(Station& s, std::string_view name);
void DrawBufferBar(Station& s, bool show);

// The loaders' end-of-file test: AtEof also answers true when the next read
// fails, so this tells the two apart and leaves the read error in Error.
bool TextFileAtEnd(platform::TextFile& f, int& error);
// The message for a file that was found but could not be opened or read.
void ReportUnreadableFile(std::string_view name, int error);
