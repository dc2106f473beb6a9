// Buffer files and the buffer bar.
#pragma once

#include <string_view>

#include "core/station.h"
#include "platform/dos.h"

void LoadBufferFile(Station& s, std::string_view name);
void DrawBufferBar(Station& s, bool show);

// The loaders' end-of-file test: AtEof also answers true when the next read
// fails, so this tells the two apart and leaves the read error in Error.
bool TextFileAtEnd(platform::TextFile& f, int& error);
// The message for a file that was found but could not be opened or read.
void ReportUnreadableFile(std::string_view name, int error);
