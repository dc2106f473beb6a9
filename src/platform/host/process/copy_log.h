// The lines of the copy: what the TEXT window completed (RX) and what the
// keyer sent (TX), queued without allocation on the tick's context and written
// out by a writer elsewhere, as "YYYY-MM-DD hh:mm:ssZ RX text" in the copy log
// or as "mm:ss text" of a recording by zeltrix --decode.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace platform::host {

enum class CopyKind : std::uint8_t { kReceived, kSent };
// What a line's time counts: seconds of UTC, or ticks of a recording; or
// none, the lines written as running text (zeltrix --decode --text).
enum class CopyClock : std::uint8_t { kWall, kRecording, kNone };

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
// UTF-8, with a line end; with no clock the text alone.
std::string FormatCopyLine(const CopyLines::Line& line, CopyClock clock);

// Writes out a queue's lines to a file, each at once (no buffering of its
// own), in the foreground or on the log's writer thread. A line is written
// whole or not at all: what a full disk took of it is cut off the file again,
// so that the next line never ends up glued to a fragment.
class CopyWriter {
 public:
  CopyWriter(int fd, CopyClock clock) : fd_(fd), clock_(clock) {}
  // Writes every queued line; false when a write failed (the line is lost).
  bool Write(CopyLines& lines);
  std::uint64_t Lost() const { return lost_; }
  int LastError() const { return last_error_; }  // errno of the last failed write

 private:
  bool WriteLine(std::string text);
  void TakeBack(std::size_t written);

  int fd_;
  CopyClock clock_;
  std::uint64_t lost_ = 0;
  int last_error_ = 0;
  // A fragment the file would not give back (no seekable file): the next
  // line starts on a line of its own.
  bool torn_ = false;
};

// MACHINE.INI's `log = FILE`: the TEXT window's rows as they complete, and
// the texts the keyer sends, appended to the file by a thread of its own.
// A sent text is what the keyer keys until the queue has stayed empty for
// kPauseTicks (from its running empty to the next character's first step), or
// until it is stopped (Esc, the right button, a port change)
// or replaced by a buffer, a macro or the greeting, which start texts of
// their own; a text longer than a line holds goes on in the next line.
class CopyLog {
 public:
  static constexpr std::uint64_t kPauseTicks = 547;  // 2 s
  static constexpr std::int64_t kWatchMs = 100;       // the writer's look at a pause

  CopyLog();
  ~CopyLog();
  CopyLog(const CopyLog&) = delete;
  CopyLog& operator=(const CopyLog&) = delete;

  // Opens the file for appending (created when missing). False with Error
  // ("cannot open FILE for appending: why"). A file moved away later (a log
  // rotated by renaming it) is opened again under this name at the next line.
  bool Open(const std::string& path, std::string& error);
  // Watches the TEXT window and the keyer from now on, with the wall clock's
  // seconds as the lines' time.
  void Attach();
  // The writer thread.
  void Start();
  // Ends the text being sent, writes everything out and stops the writer;
  // the watchers are removed.
  void Stop();

  // The writer's passes, also for tests on the simulated machine: ends a sent
  // text whose pause is over (under the interrupt lock), and writes out what
  // is queued.
  void EndPausedText();
  void Drain();
  std::uint64_t Dropped() const { return lines_.Dropped(); }
  // Lines lost in all: not queued (the writer fell behind) or not written.
  std::uint64_t Lost() const { return Dropped() + write_lost_.load(std::memory_order_relaxed); }
  // The line said after the farewell when lines were lost, else empty.
  std::string EndNotice() const;

 private:
  static void RowDone(void* context, std::string_view row);
  static void Begins(void* context);
  static void Keyed(void* context, char c);
  static void Ended(void* context, bool cut);
  void PutSent();  // the text so far, as a line (lock held)
  bool PauseOver() const;
  void Put(CopyKind kind, std::string_view text);
  void Run();
  void FollowName();  // the writer's side only

  std::string path_;
  int fd_ = -1;
  std::unique_ptr<CopyWriter> file_;
  bool attached_ = false;
  CopyLines lines_;
  // The text being sent, under the interrupt lock.
  char sent_[CopyLines::kTextBytes];
  std::size_t sent_length_ = 0;
  bool paused_ = false;  // the queue ran empty after it
  std::uint64_t paused_at_tick_ = 0;
  std::uint64_t paused_at_s_ = 0;
  sem_t wake_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> write_lost_{0};
  std::atomic<int> write_error_{0};
  std::thread writer_;
};

}  // namespace platform::host
