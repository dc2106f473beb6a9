// The timed-rows reader and clock shared by the line sources that play a file.
#include "platform/lines/timed_rows.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace platform {

namespace {

// Timer counts from one interrupt to the next; TickMicros and TickAtOrAfter must share it, or
// their rounding no longer matches.
constexpr std::uint64_t kCountsPerTick = 4369;  // the fast divisor
constexpr std::uint64_t kMicrosPerSecond = 1000000;

std::string_view Trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Takes the next field of blanks-separated text off the front of Rest.
std::string_view NextField(std::string_view& rest) {
  rest = Trim(rest);
  std::size_t end = rest.find_first_of(" \t");
  std::string_view field = rest.substr(0, end);
  // substr from npos would throw, so the last field leaves an empty rest; a further call then
  // yields an empty field, which ParseNumber refuses.
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  return field;
}

// The whole field must be digits: from_chars takes no sign for an unsigned value and reports
// overflow, and the pointer check refuses a tail, as in "12x".
bool ParseNumber(std::string_view field, std::uint64_t& value) {
  if (field.empty()) return false;
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  return ec == std::errc{} && ptr == field.data() + field.size();
}

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

bool ReadTimedRows(const std::string& path, const std::string& named_at, const TimedRowsFormat& format,
                   const TakeRow& take, std::string& error) {
  auto fail = [&](std::size_t line, const std::string& problem) {
    error = path + ":" + std::to_string(line) + ": " + problem;
    return false;
  };
  int fd = OpenRegularFile(path, named_at, error);
  if (fd < 0) return false;
  // Closes the descriptor on every return below, errors included.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};

  bool any = false;
  std::uint64_t last_micros = 0;
  // One line of the file; its problem, or empty.
  auto row = [&](std::string_view text) -> std::string {
    std::string_view line = Trim(text);
    if (line.empty() || line.front() == '#') return {};
    std::uint64_t fields[kMaxRowFields] = {};
    std::string_view rest = line;
    // The count is not checked against the array, so format.fields must not exceed kMaxRowFields.
    for (std::size_t i = 0; i < format.fields; ++i)
      if (!ParseNumber(NextField(rest), fields[i])) return "expected \"" + std::string(format.expected) + "\"";
    if (!Trim(rest).empty()) return "expected \"" + std::string(format.expected) + "\"";
    // Equal times pass, and the first row may have any time.
    if (any && fields[0] < last_micros)
      return "time goes backwards (" + std::to_string(fields[0]) + " after " + std::to_string(last_micros) + ")";
    // Rows go out as they are read, so after a later failure the caller still holds the earlier
    // ones and must discard them, as ReadReplay does.
    std::string problem = take(fields);
    if (!problem.empty()) return problem;
    any = true;
    last_micros = fields[0];
    return {};
  };

  std::string pending, problem;
  std::size_t number = 0;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(number + 1, "read error");
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t lf = chunk.find('\n');
      std::size_t part = lf == std::string_view::npos ? chunk.size() : lf;
      // Checked before the append, so a file without line ends cannot grow pending past the limit.
      if (pending.size() + part > kMaxRowBytes)
        return fail(number + 1, "line longer than " + std::to_string(kMaxRowBytes) + " bytes");
      pending.append(chunk.substr(0, part));
      // The partial line stays in pending, and the next read completes it.
      if (lf == std::string_view::npos) break;
      chunk.remove_prefix(lf + 1);
      ++number;
      if (!(problem = row(pending)).empty()) return fail(number, problem);
      pending.clear();
    }
  }
  if (!pending.empty() && !(problem = row(pending)).empty()) return fail(number + 1, problem);  // no line end at the last
  return true;
}

using Wide = unsigned __int128;  // a tick past some 178 days would overflow 64 bits

// Multiplies before dividing, so the floor is taken once from the full product and no error builds
// up over ticks; a result too large is held at UINT64_MAX.
std::uint64_t TickMicros(std::uint64_t tick) {
  const Wide micros = Wide{tick} * kCountsPerTick * kMicrosPerSecond / kPitHz;
  return micros > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(micros);
}

std::uint64_t TickAtOrAfter(std::uint64_t micros) {
  const Wide per_tick = Wide{kCountsPerTick} * kMicrosPerSecond;
  // Adding per_tick - 1 rounds up: 0 gives tick 0, and an exact multiple gives its own tick, not
  // the one after.
  const Wide ticks = (Wide{micros} * kPitHz + per_tick - 1) / per_tick;
  return ticks > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(ticks);
}

std::uint64_t RowClock::MicrosAt(std::uint64_t tick) {
  if (clock_ == LineClock::kTick) return TickMicros(tick);
  const std::int64_t moment_ns = TickMomentOrNowNs();
  // Takes the moment's age off the host's reading: 5000 read 2000000 ns after the moment gives
  // 3000. A moment before the start gives 0.
  if (host_micros_) {
    // The host's clock is read now; the tick stands where its moment is.
    std::int64_t micros = host_micros_() - (MonotonicNs() - moment_ns) / 1000;
    return micros > 0 ? static_cast<std::uint64_t>(micros) : 0;
  }
  const auto now_ns = static_cast<std::uint64_t>(moment_ns);
  // Only the first call after construction or Restart uses the tick count; later ones measure from
  // the start it fixed, so lost or late interrupts do not shift the time line.
  if (!started_) {
    std::uint64_t since_ns = TickMicros(tick) * 1000;
    start_ns_ = now_ns > since_ns ? now_ns - since_ns : 0;
    started_ = true;
  }
  return (now_ns - start_ns_) / 1000;
}

std::uint64_t RowClock::TickOf(std::uint64_t micros, std::uint64_t tick, std::uint64_t now_micros) const {
  if (clock_ == LineClock::kTick) return TickAtOrAfter(micros);
  // On the wall clock the ticks after this one come a period apart from now.
  if (micros <= now_micros) return tick;
  return tick + TickAtOrAfter(micros - now_micros);
}

}  // namespace platform
