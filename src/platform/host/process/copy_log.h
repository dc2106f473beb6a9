// The lines of the copy: what the TEXT window completed (RX) and what the
// keyer sent (TX), queued without allocation on the tick's context and written
// out by a writer elsewhere, as "YYYY-MM-DD hh:mm:ssZ RX text" in the copy log
// or as "mm:ss text" of a recording by zeltrix --decode.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace platform::host {

enum class CopyKind : std::uint8_t { kReceived, kSent };
// What a line's time counts: seconds of UTC, or ticks of a recording.
enum class CopyClock : std::uint8_t { kWall, kRecording };

// A bounded queue of lines: one producer (whoever holds the interrupt lock),
// one consumer. A line that finds it full is counted, not kept.
class CopyLines {
 public:
  static constexpr std::size_t kCapacity = 128;
  static constexpr std::size_t kTextBytes = 512;  // a longer text is cut here
  struct Line {
    std::uint64_t time;
    CopyKind kind;
    std::uint16_t length;
    char text[kTextBytes];  // code page 437
  };

  CopyLines() : ring_(new Line[kCapacity]) {}
  // No allocation and no I/O.
  void Put(CopyKind kind, std::uint64_t time, std::string_view text);
  bool Empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_relaxed);
  }
  // The consumer's side: the oldest line, then Pop once it is written.
  const Line* Front() const;
  void Pop();
  std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<Line[]> ring_;
  std::atomic<std::size_t> head_{0}, tail_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

// One line as written: the time, the kind (wall clock only) and the text as
// UTF-8, with a line end.
std::string FormatCopyLine(const CopyLines::Line& line, CopyClock clock);

// Writes out a queue's lines to a file, each whole and at once (no buffering
// of its own), in the foreground or on the log's writer thread.
class CopyWriter {
 public:
  CopyWriter(int fd, CopyClock clock) : fd_(fd), clock_(clock) {}
  // Writes every queued line; false when a write failed (the line is dropped).
  bool Write(CopyLines& lines);

 private:
  int fd_;
  CopyClock clock_;
};

}  // namespace platform::host
