// The decode run: the station started on a simulated machine with an empty
// folder of its own (so no settings or files of the user's change it), the
// recording on its receive line, and the ticks fired back to back.
#include "platform/host/process/decode.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "core/main_screen.h"
#include "core/startup.h"
#include "platform/console.h"
#include "platform/host/process/copy_log.h"
#include "platform/lines/line_sources.h"
#include "platform/machine.h"
#include "platform/sim_machine.h"

namespace platform::host {

namespace {

// After the recording: three samples end the last character and the longest
// word gap writes its blank, at the slowest synchro.
constexpr std::uint64_t kFlushTicks = 35 * (3 + 20) + 1;

// A line's time is that of its first character other than a blank: the word
// gap's blank that often opens a row comes well before its text.
struct Decoder {
  const Station* s = nullptr;
  const SimMachine* sim = nullptr;
  CopyLines lines;  // filled on the tick's context, written out between ticks
  std::uint64_t tick = 0;
  std::uint64_t row_start = 0;  // the tick of the open row's first character
  bool row_started = false;
  int looked_to = 1;  // the open row's cells before this column are blank
  bool joined = false;  // the rows as running text
  bool ending = false;  // the row still open at the end is the last

  static void RowDone(void* context, std::string_view row) {
    auto* d = static_cast<Decoder*>(context);
    constexpr auto kWidth = static_cast<std::size_t>(TextWindow.x2 - TextWindow.x1 + 1);
    char text[kWidth + 1];
    if (d->joined && !row.empty() && row.size() < kWidth && !d->ending) {
      // Its last cells were blank: the next row's text is another word.
      std::memcpy(text, row.data(), row.size());
      text[row.size()] = ' ';
      row = std::string_view(text, row.size() + 1);
    }
    if (!row.empty()) d->lines.Put(CopyKind::kReceived, d->row_started ? d->row_start : d->tick, row);
    d->row_started = false;
    d->looked_to = 1;
  }
  // After each tick: has the open row's text begun?
  void Watch() {
    if (row_started) return;
    for (; looked_to < s->TextCursorX; ++looked_to)
      if (sim->Char(TextWindow.x1 + looked_to - 1, TextWindow.y1 + s->TextCursorY - 1) != ' ') {
        row_started = true;
        row_start = tick;
        return;
      }
  }
};

}  // namespace

int RunDecode(const std::string& path, const DecodeOptions& options, std::FILE* out, std::FILE* err) {
  std::string error;
  std::unique_ptr<RecordingLine> line = OpenRecording(path, kMsrCts, options.tone_hz, error);
  if (!line) {
    std::fprintf(err, "zeltrix: %s\n", error.c_str());
    return 2;
  }
  SimMachine sim;
  sim.Key(' ');  // closes the help popup that start-up ends with
  Station s;
  StartUp(s);  // the receive line is COM3's CTS, as the station starts
  RecordingLine* source = line.get();
  sim.SetLine(3, [source](std::uint64_t tick) { return source->ModemStatus(tick); });

  Decoder d;
  d.s = &s;
  d.sim = &sim;
  d.joined = options.text;
  SetRowTap(TextWindow.x1, TextWindow.y1, TextWindow.x2, TextWindow.y2, &Decoder::RowDone, &d);
  std::fflush(out);
  CopyWriter writer(fileno(out), options.text ? CopyClock::kNone : CopyClock::kRecording);
  bool written = true;
  const std::uint64_t end = source->LengthTicks() + kFlushTicks;
  for (d.tick = 1; d.tick <= end; ++d.tick) {
    source->HearUpTo(d.tick);
    sim.Tick();
    d.Watch();
    if (!d.lines.Empty()) written = writer.Write(d.lines) && written;
  }
  d.ending = true;
  EndTappedRow();  // the last line, as far as it got
  SetRowTap(0, 0, 0, 0, nullptr, nullptr);
  written = writer.Write(d.lines) && written;
  if (options.text) written = write(fileno(out), "\n", 1) == 1 && written;
  Shutdown(s);
  if (!written) {
    std::fprintf(err, "zeltrix: cannot write the decoded text\n");
    return 1;
  }
  return 0;
}

}  // namespace platform::host
