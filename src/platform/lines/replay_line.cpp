// Replay of a file of timed transitions of one status line: the level at a
// timer interrupt is that of the last change at or before its moment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/lines/line_sources.h"
#include "platform/lines/timed_rows.h"

namespace platform {

namespace {

struct Change {
  std::uint64_t micros;
  bool mark;
};

class ReplayLine final : public RecordingLine {
 public:
  ReplayLine(std::vector<Change> changes, std::uint8_t line_bit, LineClock clock)
      : changes_(std::move(changes)), line_bit_(line_bit), clock_(clock) {}

  std::uint8_t ModemStatus(std::uint64_t tick) override {
    std::uint64_t now = clock_.MicrosAt(tick);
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
  std::vector<Change> changes_;
  std::size_t next_ = 0;
  bool mark_ = false;  // the line starts at space
  std::uint8_t line_bit_;
  // On the wall clock the start is the moment the divisor was programmed,
  // which the first call places by the interrupts counted since.
  RowClock clock_;
};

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
  std::vector<Change> changes;
  auto take = [&](const std::uint64_t* fields) -> std::string {
    if (fields[1] > 1) return "level must be 0 or 1";
    changes.push_back({fields[0], fields[1] == 1});
    return {};
  };
  if (!ReadTimedRows(options.path, options.named_at, {"<microseconds> <level>", 2}, take, error)) return nullptr;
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
