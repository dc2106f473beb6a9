// The decode run: the station started on a simulated machine with an empty
// folder of its own (so no settings or files of the user's change it), the
// recording on its receive line, and the ticks fired back to back.
#include "platform/host/process/decode.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <numeric>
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

// What the receiver's tick changes while its line holds still; the INPUT
// window, which shows every sample, is not in it (no text comes of it).
struct ReceiveState {
  std::uint8_t mode;
  std::uint16_t chain_count;
  std::int32_t sample_ticks;
  std::int16_t sample_period, text_x, text_y;
  std::uint8_t pattern_len, mark_units, space_units, silence_count, synchro_index;
  bool letter_gap, word_gap;
  std::array<std::uint8_t, 33> pattern, synchro;
  bool operator==(const ReceiveState&) const = default;

  static ReceiveState Of(const Station& s) {
    ReceiveState r{s.Mode, s.ChainCount, s.SampleTicks, s.SamplePeriod, s.TextCursorX, s.TextCursorY,
                   s.PatternLen, s.MarkUnits, s.SpaceUnits, s.SilenceCount, s.SynchroIndex,
                   s.LetterGapSeen, s.WordGapSeen, {}, {}};
    std::copy(std::begin(s.UnitPattern), std::end(s.UnitPattern), r.pattern.begin());
    std::copy(std::begin(s.SynchroSamples), std::end(s.SynchroSamples), r.synchro.begin());
    return r;
  }
};

// A line that holds still for long (a replay file's hours of silence, or a
// change at the end of time) is not run tick by tick: once the receiver's
// state comes round again after a whole cycle of its sampling, its synchro
// window and its chaining to the BIOS clock, every cycle after it is the
// same until the line changes, and the run skips whole cycles up to a cycle
// before the change. The text is what every tick run would print.
class SteadySkip {
 public:
  // Ticks to skip after Tick, which has just run.
  std::uint64_t After(std::uint64_t tick, const Station& s, RecordingLine& line, std::uint64_t end) {
    if (taken_ && tick == taken_at_ + cycle_) {
      taken_ = false;
      const std::uint64_t until = std::min(line.SteadyUntil(tick), end);
      if (ReceiveState::Of(s) == state_ && until > tick + cycle_)
        return (until - tick - cycle_) / cycle_ * cycle_;
      return 0;
    }
    if (taken_ || tick % kLookTicks != 0) return 0;
    cycle_ = std::lcm(static_cast<std::uint64_t>(kSynchroSamples) * static_cast<std::uint64_t>(std::max<int>(s.SamplePeriod, 1)),
                      static_cast<std::uint64_t>(std::max<int>(s.ChainEvery, 1)));
    if (line.SteadyUntil(tick) < tick + 3 * cycle_) return 0;
    taken_ = true;
    taken_at_ = tick;
    state_ = ReceiveState::Of(s);
    return 0;
  }

 private:
  static constexpr std::uint64_t kLookTicks = 256;
  static constexpr int kSynchroSamples = 19;  // a full synchro window is measured and cleared
  bool taken_ = false;
  std::uint64_t taken_at_ = 0, cycle_ = 1;
  ReceiveState state_{};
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
  const std::uint64_t length = source->LengthTicks(), end = length + std::min(kFlushTicks, UINT64_MAX - length);
  SteadySkip steady;
  std::uint64_t ticks_run = 0;
  for (d.tick = 1; d.tick <= end && d.tick != 0; ++d.tick) {
    source->HearUpTo(d.tick);
    sim.Tick();
    ++ticks_run;
    d.Watch();
    if (!d.lines.Empty()) written = writer.Write(d.lines) && written;
    if (const std::uint64_t skip = options.every_tick ? 0 : steady.After(d.tick, s, *source, end)) {
      sim.Skip(skip);
      d.tick += skip;
    }
  }
  if (options.ticks_run) *options.ticks_run = ticks_run;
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
