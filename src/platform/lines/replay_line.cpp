// Replay of a file of timed transitions of one status line: the level at a
// timer interrupt is that of the last change at or before its moment.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/lines/line_sources.h"

namespace platform {

namespace {

constexpr std::uint64_t kCountsPerTick = 4369;  // the fast divisor
constexpr std::uint64_t kMicrosPerSecond = 1000000;
// A change takes some 25 bytes; the rest of a longer line would be a comment.
constexpr std::size_t kMaxLineBytes = 1024;

using Wide = unsigned __int128;

// Whole microseconds from the start to timer interrupt Tick. A change at an
// integral microsecond is at or before the interrupt exactly when it is at or
// before this floor. (Wide: a tick past some 178 days would overflow.)
std::uint64_t TickMicros(std::uint64_t tick) {
  const Wide micros = Wide{tick} * kCountsPerTick * kMicrosPerSecond / kPitHz;
  return micros > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(micros);
}

// The first tick at or after Micros.
std::uint64_t TickAtOrAfter(std::uint64_t micros) {
  const Wide per_tick = Wide{kCountsPerTick} * kMicrosPerSecond;
  const Wide ticks = (Wide{micros} * kPitHz + per_tick - 1) / per_tick;
  return ticks > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(ticks);
}

struct Change {
  std::uint64_t micros;
  bool mark;
};

class ReplayLine final : public RecordingLine {
 public:
  ReplayLine(std::vector<Change> changes, std::uint8_t line_bit, LineClock clock)
      : changes_(std::move(changes)), line_bit_(line_bit), clock_(clock) {}

  std::uint8_t ModemStatus(std::uint64_t tick) override {
    std::uint64_t now = clock_ == LineClock::kTick ? TickMicros(tick) : WallMicros(tick);
    // Each change is passed once, so a call costs constant time amortised.
    while (next_ < changes_.size() && changes_[next_].micros <= now) mark_ = changes_[next_++].mark;
    return mark_ ? line_bit_ : 0;
  }

  void ModemControl(std::uint8_t, std::uint64_t) override {}

  // The first tick at or after the last change.
  std::uint64_t LengthTicks() const override { return changes_.empty() ? 0 : TickAtOrAfter(changes_.back().micros); }
  std::uint64_t SteadyUntil(std::uint64_t tick) override {
    ModemStatus(tick);
    return next_ < changes_.size() ? TickAtOrAfter(changes_[next_].micros) : UINT64_MAX;
  }

 private:
  // The wall clock starts at the moment the divisor was programmed, which the
  // first call places by the interrupts counted since.
  std::uint64_t WallMicros(std::uint64_t tick) {
    std::uint64_t now_ns = static_cast<std::uint64_t>(TickMomentOrNowNs());  // a batched tick's own moment
    if (!started_) {
      std::uint64_t since_ns = TickMicros(tick) * 1000;
      start_ns_ = now_ns > since_ns ? now_ns - since_ns : 0;
      started_ = true;
    }
    return (now_ns - start_ns_) / 1000;
  }

  std::vector<Change> changes_;
  std::size_t next_ = 0;
  bool mark_ = false;  // the line starts at space
  std::uint8_t line_bit_;
  LineClock clock_;
  bool started_ = false;
  std::uint64_t start_ns_ = 0;
};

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
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  return field;
}

bool ParseNumber(std::string_view field, std::uint64_t& value) {
  if (field.empty()) return false;
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  return ec == std::errc{} && ptr == field.data() + field.size();
}

}  // namespace

int OpenRegularFile(const std::string& path, const std::string& named_at, std::string& error) {
  auto fail = [&](const char* why) {
    error = (named_at.empty() ? "" : named_at + ": ") + "cannot open " + path + ": " + why;
    return -1;
  };
  if (path.find('\0') != std::string::npos) return fail("a NUL byte in the name");
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  bool stat_ok = fstat(fd, &st) == 0;
  int stat_errno = errno;
  if (!stat_ok || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail(!stat_ok ? std::strerror(stat_errno) : S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  }
  return fd;
}

namespace {

std::unique_ptr<ReplayLine> ReadReplay(const ReplayOptions& options, std::string& error) {
  auto fail = [&](std::size_t line, const std::string& problem) {
    error = options.path + ":" + std::to_string(line) + ": " + problem;
    return nullptr;
  };
  int fd = OpenRegularFile(options.path, options.named_at, error);
  if (fd < 0) return nullptr;
  std::string problem;

  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};

  std::vector<Change> changes;
  // Takes one line of the file; its problem, or empty.
  auto take = [&](std::string_view text) -> std::string {
    std::string_view line = Trim(text);
    if (line.empty() || line.front() == '#') return {};
    std::string_view rest = line;
    std::string_view time_field = NextField(rest);
    std::string_view level_field = NextField(rest);
    std::uint64_t micros = 0, level = 0;
    if (!ParseNumber(time_field, micros) || !ParseNumber(level_field, level) || !Trim(rest).empty())
      return "expected \"<microseconds> <level>\"";
    if (level > 1) return "level must be 0 or 1";
    if (!changes.empty() && micros < changes.back().micros)
      return "time goes backwards (" + std::to_string(micros) + " after " + std::to_string(changes.back().micros) + ")";
    changes.push_back({micros, level == 1});
    return {};
  };

  // One bounded line at a time, whatever the file holds.
  std::string pending;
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
      if (pending.size() + part > kMaxLineBytes)
        return fail(number + 1, "line longer than " + std::to_string(kMaxLineBytes) + " bytes");
      pending.append(chunk.substr(0, part));
      if (lf == std::string_view::npos) break;
      chunk.remove_prefix(lf + 1);
      problem = take(pending);
      ++number;
      if (!problem.empty()) return fail(number, problem);
      pending.clear();
    }
  }
  if (!pending.empty() && !(problem = take(pending)).empty()) return fail(number + 1, problem);  // no line end at the last
  changes.shrink_to_fit();
  return std::make_unique<ReplayLine>(std::move(changes), options.line_bit, options.clock);
}

}  // namespace

std::unique_ptr<LineBackend> MakeReplayLine(const ReplayOptions& options, std::string& error) {
  return ReadReplay(options, error);
}

std::unique_ptr<RecordingLine> MakeReplayRecording(const ReplayOptions& options, std::string& error) {
  ReplayOptions tick = options;
  tick.clock = LineClock::kTick;
  return ReadReplay(tick, error);
}

}  // namespace platform
