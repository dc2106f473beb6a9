// The copy's queue and its line format.
#include "platform/host/process/copy_log.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/terminal/cp437.h"
#include "platform/machine.h"

namespace platform::host {

namespace {

constexpr double kTickSeconds = 4369.0 / kPitHz;

}  // namespace

void CopyLines::Put(CopyKind kind, std::uint64_t time, std::string_view text) {
  std::size_t head = head_.load(std::memory_order_relaxed);
  if (head - tail_.load(std::memory_order_acquire) >= kCapacity) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Line& line = ring_[head % kCapacity];
  line.time = time;
  line.kind = kind;
  std::size_t n = text.size() < kTextBytes ? text.size() : kTextBytes;
  std::memcpy(line.text, text.data(), n);
  line.length = static_cast<std::uint16_t>(n);
  head_.store(head + 1, std::memory_order_release);
}

const CopyLines::Line* CopyLines::Front() const {
  std::size_t tail = tail_.load(std::memory_order_relaxed);
  if (head_.load(std::memory_order_acquire) == tail) return nullptr;
  return &ring_[tail % kCapacity];
}

void CopyLines::Pop() { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

std::string FormatCopyLine(const CopyLines::Line& line, CopyClock clock) {
  char stamp[40];
  if (clock == CopyClock::kWall) {
    time_t seconds = static_cast<time_t>(line.time);
    tm utc{};
    gmtime_r(&seconds, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%SZ", &utc);
  } else {
    auto seconds = static_cast<unsigned long long>(static_cast<double>(line.time) * kTickSeconds);
    std::snprintf(stamp, sizeof stamp, "%02llu:%02llu", seconds / 60, seconds % 60);
  }
  std::string out = stamp;
  if (clock == CopyClock::kWall) out += line.kind == CopyKind::kReceived ? " RX" : " TX";
  if (line.length > 0) out += ' ';
  for (std::size_t i = 0; i < line.length; ++i) out += kCp437Utf8[static_cast<unsigned char>(line.text[i])];
  out += '\n';
  return out;
}

bool CopyWriter::Write(CopyLines& lines) {
  bool ok = true;
  while (const CopyLines::Line* line = lines.Front()) {
    std::string text = FormatCopyLine(*line, clock_);
    lines.Pop();
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  return ok;
}

}  // namespace platform::host
