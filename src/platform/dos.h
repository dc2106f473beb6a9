// The DOS services the station uses: file search in the current directory
// (case-insensitive names, results sorted), text files with the DOS line rules,
// rename/commit/erase, and the time of day. Error numbers are DOS's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// DOS error numbers (int 21h) and the I/O errors of the text-file layer.
constexpr int kDosOk = 0;
constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosAccessDenied = 5;
constexpr int kDosNoMoreFiles = 18;
constexpr int kDiskReadError = 100;
constexpr int kDiskWriteError = 101;
constexpr int kFileNotOpen = 103;

// Where the "current directory" is. The host keeps "."; tests point it at a
// folder of their own.
void SetCurrentDirectory(std::string path);
const std::string& CurrentDirectory();

// The name as it stands in the current directory, matched without regard to
// case; empty when there is none. A name with a path separator is never found.
std::string FindInCurrentDirectory(std::string_view name);

// The same for an entry of any kind (a folder, a FIFO, a link that leads
// nowhere): for a name that must be a file and is to be refused when it is not.
std::string FindEntryInCurrentDirectory(std::string_view name);

// Every name in the current directory but . and .., each with whether the
// listing leaves open what it is (a link, or a file system that does not
// say): a caller stats only those and the names it cannot rule out.
struct ListedName {
  std::string name;
  bool kind_open = false;
};
std::vector<ListedName> ListCurrentDirectory();

// Directory search with a pattern of * and ? (case-insensitive) and an
// attribute mask: ordinary files always, hidden/system only when asked for,
// never directories unless 0x10 is in the mask. Results sorted by name.
constexpr std::uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04,
                       kAttrDirectory = 0x10, kAttrArchive = 0x20;
struct SearchRec {
  std::string name;
  std::uint8_t attr = 0;
  // The search's own state.
  std::vector<std::string> matches;
  std::size_t next = 0;
};
int FindFirst(std::string_view pattern, std::uint8_t attr_mask, SearchRec& rec);
int FindNext(SearchRec& rec);

// A text file. Reading follows the DOS line rules: CR ends a line, an LF right
// after it belongs to the line end, Ctrl-Z ends the file; a lone LF ends a line
// too, so that files written by the host's editors read as they look. Writing
// ends lines with CR LF. Only one bounded buffer is held, whatever the file's size.
// How much of a text file is read: the station's files are a few lines, and
// what lies beyond this counts as the end of the file, so that a huge (or
// sparse) file cannot hold the station up.
constexpr std::uint64_t kTextFileReadLimit = std::uint64_t{1} << 20;

struct TextFile {
  int fd = -1;
  std::uint64_t bytes_read = 0;
  bool writing = false;
  bool at_eof = false;
  std::string path;       // the file as opened
  std::string temp_path;  // writing: the new file beside it until Close; empty in place
  unsigned char buf[512];
  int buf_len = 0, buf_pos = 0;
};

int OpenForReading(TextFile& f, std::string_view name);
// Reads one line of at most Max characters into Line (the rest of a longer line
// is skipped). Returns 0 or an error number.
int ReadLine(TextFile& f, std::string& line, std::size_t max);
bool AtEof(TextFile& f);
// Writing goes to a new file beside Name; Close flushes it to disk and renames
// it over the old one, so the old file stays whole until the new one is. A Name
// that is a symbolic link is written through to the file it names, which keeps
// its mode (a new file gets the umask's); a file the user may not write is not
// replaced: access denied, as DOS answers for a read-only file. Where the
// folder takes no new file but the file may be written, it is written over in
// place, and Close cuts it to the new length and flushes it.
int CreateForWriting(TextFile& f, std::string_view name);
int WriteText(TextFile& f, std::string_view text);
int WriteLineEnd(TextFile& f);
int CloseFile(TextFile& f);
// Gives up a file being written: the old file is left as it was.
void AbandonFile(TextFile& f);
// Removes the new file of a write that is still open, for an end of the
// program that cannot wait for it. Async-signal-safe.
void RemovePendingTempFile();

// A short text for an error number, for the one-line error report.
const char* DosErrorText(int code);

struct TimeOfDay {
  int hours = 0, minutes = 0, seconds = 0, hundredths = 0;
};
TimeOfDay GetTime();
// Tests fix the clock; a negative hour gives the host clock back.
void SetFixedTime(int hours, int minutes);

// The end of the program on a failed file or console operation: undoes what the
// station changed in the machine (through the handler below), prints one line
// with the error number and exits non-zero. A simulated machine throws instead.
[[noreturn]] void FatalError(int code, std::string_view what);
using EmergencyHandler = void (*)(void* context);
void SetEmergencyHandler(EmergencyHandler fn, void* context);
// The host's part of that end, run after the station's handler and before the
// line is printed: releases the key lines, silences the speaker and gives the
// terminal back.
void SetHostEmergencyHandler(EmergencyHandler fn, void* context);

}  // namespace platform
