// Files of timed rows for the line sources that play them (contacts, and
// replay's form): each row a few whole numbers, the first its time in
// microseconds; and the clock that places a timer interrupt on that time line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/lines/line_sources.h"

namespace platform {

// A row takes some 25 bytes; the rest of a longer line would be a comment.
constexpr std::size_t kMaxRowBytes = 1024;
constexpr std::size_t kMaxRowFields = 4;

struct TimedRowsFormat {
  std::string_view expected;  // the row's form for its error: "<microseconds> <level>"
  std::size_t fields;         // numbers on a row, the time first; 1..kMaxRowFields
};

// Given each row's numbers (Fields[0] the time, never before the last row's);
// returns the row's problem, or empty.
using TakeRow = std::function<std::string(const std::uint64_t* fields)>;

// Reads Path one bounded line at a time, whatever it holds: blank lines and
// lines starting with # are skipped, the last line needs no line end, CR and
// tabs are blanks. False with Error "PATH:LINE: problem" (the row not in the
// form, a time that goes back, an overlong line, Take's problem), or the
// open's "NAMED_AT: cannot open PATH: why".
bool ReadTimedRows(const std::string& path, const std::string& named_at, const TimedRowsFormat& format,
                   const TakeRow& take, std::string& error);

// Whole microseconds from the start to timer interrupt Tick at the fast
// divisor. A row at an integral microsecond is at or before the interrupt
// exactly when it is at or before this floor.
std::uint64_t TickMicros(std::uint64_t tick);

// The first timer interrupt at or after Micros from the start.
std::uint64_t TickAtOrAfter(std::uint64_t micros);

// Where a timed-rows source stands at a timer interrupt, in microseconds
// since the fast divisor was programmed: the interrupt's own moment, or with
// the wall clock the host's monotonic clock from that moment, read at the
// tick's own moment (a batched tick runs after it). The host may give that
// clock (the record log's); without it the first call places the start by
// the interrupts counted since. Constant time, no allocation.
class RowClock {
 public:
  explicit RowClock(LineClock clock, std::function<std::int64_t()> micros_since_programmed = {})
      : clock_(clock), host_micros_(std::move(micros_since_programmed)) {}
  std::uint64_t MicrosAt(std::uint64_t tick);
  // The divisor was programmed again: the start is placed afresh.
  void Restart() { started_ = false; }
  // The first tick at or after Micros, from Tick that stands at Now_micros.
  std::uint64_t TickOf(std::uint64_t micros, std::uint64_t tick, std::uint64_t now_micros) const;

 private:
  LineClock clock_;
  std::function<std::int64_t()> host_micros_;
  bool started_ = false;
  std::uint64_t start_ns_ = 0;
};

}  // namespace platform
