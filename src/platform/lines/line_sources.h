// Line sources of the emulated machine that need no hardware: the practice
// sender (generated contact text keyed on a status line), replay of a file of
// timed transitions, a paddle's contacts from a file, and a sound recording
// heard by the tone detector. All are clocked in timer interrupts by default.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/machine.h"

namespace platform {

enum class LineClock { kTick, kWall };

struct PracticeOptions {
  double wpm = 20;            // PARIS timing
  double spread_percent = 0;  // random timing spread, in percent of a dot
  std::uint8_t line_bit = kMsrCts;
  LineClock clock = LineClock::kTick;
  std::uint32_t seed = 1;
};
std::unique_ptr<LineBackend> MakePracticeLine(const PracticeOptions& options);

struct ReplayOptions {
  std::string path;
  std::uint8_t line_bit = kMsrCts;
  LineClock clock = LineClock::kTick;
  std::string named_at = "";  // where the file was named ("MACHINE.INI:4"), for the errors of opening it
};
// Reads and checks the whole file first; on a bad file returns null and sets
// Error to "FILE:LINE: problem", or to "NAMED_AT: cannot open FILE: why".
std::unique_ptr<LineBackend> MakeReplayLine(const ReplayOptions& options, std::string& error);

struct ContactsOptions {
  std::string path;
  std::uint8_t dot_bit = kMsrCts;  // the lines the paddle's contacts are wired to
  std::uint8_t dash_bit = kMsrDsr;
  LineClock clock = LineClock::kTick;
  std::string named_at = "";  // where the file was named, for the errors of opening it
  // With the wall clock, the host's microseconds since the fast divisor was
  // programmed (the record log's clock); without it the first read places
  // that moment, as replay does.
  std::function<std::int64_t()> micros_since_programmed = {};
};
// A paddle's contacts from a file of rows `<microseconds> <dot> <dash>` (0
// open, 1 closed; both start open), clocked as replay is. Reads and checks
// the whole file first; on a bad file returns null with Error
// "FILE:LINE: problem", or "NAMED_AT: cannot open FILE: why".
std::unique_ptr<LineBackend> MakeContactsLine(const ContactsOptions& options, std::string& error);

// Opens a line source's input file for reading. The open cannot block (a FIFO
// would hang the start) and only a regular file is kept: a device or a pipe
// never ends. A descriptor, or -1 with Error ("NAMED_AT: cannot open FILE:
// why", without the place where Named_at is empty).
int OpenRegularFile(const std::string& path, const std::string& named_at, std::string& error);

struct WavOptions {
  std::string path;
  double tone_hz = 0;  // 0: the strongest keyed tone of 300..1200 Hz
  std::uint8_t line_bit = kMsrCts;
  LineClock clock = LineClock::kTick;
  std::string named_at = "";  // where the file was named, for the errors of opening it
};
// A sound file of any format the sound library reads (WAV, AIFF, FLAC,
// OGG/Vorbis or Opus, MP3, ...; in a WAV file PCM 8, 16 or 24 bit or float).
// Checks the file first; on one it cannot use returns null with Error
// "NAMED_AT: FILE: problem", or "NAMED_AT: cannot open FILE: why" (each
// without the place where Named_at is empty). Clocked in ticks, a thread
// hears the file ahead of the ticks (HearUpTo for a machine that fires them
// faster), so the level at a tick depends on the file alone; with the wall
// clock a thread hears it as it plays, from the first read of the line on.
std::unique_ptr<LineBackend> MakeWavLine(const WavOptions& options, std::string& error);

// A recording played as a line clocked in ticks, for a run that fires the
// ticks itself as fast as it can (zeltrix --decode).
class RecordingLine : public LineBackend {
 public:
  // Ticks from the first to the end of the recording; the line rests at space
  // after them (a replay file's last level holds).
  virtual std::uint64_t LengthTicks() const = 0;
  // Ticks whose level is known so far, and reads of a tick whose level was
  // not known yet (they hold the last level).
  virtual std::uint64_t HeardTicks() const { return LengthTicks(); }
  virtual std::uint64_t Late() const { return 0; }
  // The first tick after Tick whose level may differ from Tick's (Tick
  // itself where that is not known), for a run that skips what a steady
  // line would not change. Called in order of the ticks, like ModemStatus.
  virtual std::uint64_t SteadyUntil(std::uint64_t tick) { return tick; }
};
// The replay and wav sources as recordings, clocked in ticks whatever the
// options say; the wav file is heard in the foreground only, by HearUpTo.
std::unique_ptr<RecordingLine> MakeReplayRecording(const ReplayOptions& options, std::string& error);
std::unique_ptr<RecordingLine> MakeWavRecording(const WavOptions& options, std::string& error);
// A sound file (by its first bytes, which are not text, or a .wav name) heard
// at Tone_hz (0: `tone auto`), or else a replay file, on the line of
// Line_bit. On a file it cannot use, null with the error of MakeWavLine or
// MakeReplayLine.
std::unique_ptr<RecordingLine> OpenRecording(const std::string& path, std::uint8_t line_bit, double tone_hz,
                                             std::string& error);

}  // namespace platform
