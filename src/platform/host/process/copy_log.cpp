// The copy's queue, its line format, and the copy log: the TEXT window's
// rows and the sent texts gathered on the tick's context, written out by a
// thread.
#include "platform/host/process/copy_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/main_screen.h"
#include "platform/console.h"
#include "platform/host/terminal/cp437.h"
#include "platform/machine.h"
#include "platform/sent_text.h"

namespace platform::host {

namespace {

// One tick at a divisor of 4369: about 3.66 ms, or 273 ticks a second.
constexpr double kTickSeconds = 4369.0 / kPitHz;

std::uint64_t WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec);
}

// Without blocking, as the record log: a FIFO nobody reads is an error now,
// and a reader that stops reading costs lines, never the station's end.
int OpenForAppend(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
}

std::string_view Trimmed(std::string_view text) {
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

}  // namespace

// A ring for one writer and one reader at a time: Put moves head_ and Pop moves tail_. Both counts
// just grow and the slot is the count modulo kCapacity, so head minus tail is the number of lines
// waiting. A full ring drops the new line and counts it rather than wait. Text beyond kTextBytes
// is cut off.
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
  // Released last, so that a reader who sees the new head also sees the whole line.
  head_.store(head + 1, std::memory_order_release);
}

const CopyLines::Line* CopyLines::Front() const {
  std::size_t tail = tail_.load(std::memory_order_relaxed);
  if (head_.load(std::memory_order_acquire) == tail) return nullptr;
  return &ring_[tail % kCapacity];
}

void CopyLines::Pop() { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

// Without a clock the text comes back bare, with no line end. For the wall clock the line's time
// is in seconds, written as UTC; otherwise it is in ticks, written as minutes and seconds: 16400
// ticks are 60.05 s, so 01:00.
std::string FormatCopyLine(const CopyLines::Line& line, CopyClock clock) {
  if (clock == CopyClock::kNone) {
    std::string out;
    for (std::size_t i = 0; i < line.length; ++i) out += kCp437Utf8[static_cast<unsigned char>(line.text[i])];
    return out;
  }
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

// The line is popped once it is formatted, so a slow write does not hold its slot. A line that
// fails is counted and not tried again; the next one is still attempted.
bool CopyWriter::Write(CopyLines& lines) {
  bool ok = true;
  while (const CopyLines::Line* line = lines.Front()) {
    std::string text = FormatCopyLine(*line, clock_);
    lines.Pop();
    if (!WriteLine(std::move(text))) {
      ++lost_;
      ok = false;
    }
  }
  return ok;
}

// After a fragment that could not be removed, the text starts with a line end so that the two do
// not run together. On a FIFO that is full because its reader has stopped, write fails with EAGAIN
// and the line is lost.
bool CopyWriter::WriteLine(std::string text) {
  if (torn_) text.insert(text.begin(), '\n');
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      last_error_ = n < 0 ? errno : ENOSPC;
      if (done > 0) TakeBack(done);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  torn_ = false;
  return true;
}

// The file's position is past the fragment, in append mode too.
void CopyWriter::TakeBack(std::size_t written) {
  // With 30 bytes written and the position at 1030, the file is cut to 1000. A FIFO has no
  // position, so lseek fails and the fragment stays. A cut that works leaves torn_ alone: the line
  // end meant to close an older fragment was cut off too.
  off_t end = lseek(fd_, 0, SEEK_CUR);
  auto start = static_cast<off_t>(end - static_cast<off_t>(written));
  if (end < 0 || start < 0 || ftruncate(fd_, start) != 0 || lseek(fd_, start, SEEK_SET) != start) torn_ = true;
}

CopyLog::CopyLog() { sem_init(&wake_, 0, 0); }

CopyLog::~CopyLog() {
  Stop();
  if (fd_ >= 0) close(fd_);
  sem_destroy(&wake_);
}

bool CopyLog::Open(const std::string& path, std::string& error) {
  int fd = OpenForAppend(path);
  if (fd < 0) {
    error = "cannot open " + path + " for appending: " +
            (errno == ENXIO ? "a FIFO that no program reads" : std::strerror(errno));
    return false;
  }
  // The old log is closed only once the new one is open, so a failed Open leaves it in use.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  path_ = path;
  file_ = std::make_unique<CopyWriter>(fd_, CopyClock::kWall);
  return true;
}

// logrotate renames the log (and may create an empty one in its place): the
// next line goes to the file of that name. Where it cannot be opened, the
// lines still go to the file moved away rather than nowhere.
void CopyLog::FollowName() {
  struct stat named {}, open_file {};
  if (stat(path_.c_str(), &named) == 0 && fstat(fd_, &open_file) == 0 && named.st_dev == open_file.st_dev &&
      named.st_ino == open_file.st_ino)
    return;
  int fd = OpenForAppend(path_);
  if (fd < 0) return;
  close(fd_);
  fd_ = fd;
  file_ = std::make_unique<CopyWriter>(fd_, CopyClock::kWall);
}

void CopyLog::Attach() {
  SetRowTap(TextWindow.x1, TextWindow.y1, TextWindow.x2, TextWindow.y2, &CopyLog::RowDone, this);
  SetSentTextTap({&CopyLog::Begins, &CopyLog::Keyed, &CopyLog::Ended, this});
  attached_ = true;
}

void CopyLog::Start() {
  if (!writer_.joinable()) writer_ = std::thread([this] { Run(); });
}

// The writer is joined first, so that the last Drain is the queue's only reader. The open row and
// the sent text are put out while the taps are still set; then the taps go, as they hold a pointer
// to this log.
void CopyLog::Stop() {
  if (writer_.joinable()) {
    stop_.store(true);
    sem_post(&wake_);
    writer_.join();
  }
  {
    InterruptsOff off(InterruptLock());
    if (attached_) {
      EndTappedRow();  // the row the TEXT window was writing
      PutSent();
      SetSentTextTap({});
      SetRowTap(0, 0, 0, 0, nullptr, nullptr);
      attached_ = false;
    }
  }
  Drain();
}

// A sent text that paused is stamped with the second it ran empty, not the later one at which the
// pause was found to be over.
void CopyLog::Put(CopyKind kind, std::string_view text) {
  lines_.Put(kind, kind == CopyKind::kSent && paused_ ? paused_at_s_ : WallSeconds(), text);
  sem_post(&wake_);
}

void CopyLog::RowDone(void* context, std::string_view row) {
  if (!row.empty()) static_cast<CopyLog*>(context)->Put(CopyKind::kReceived, row);
}

void CopyLog::PutSent() {
  std::string_view text = Trimmed(std::string_view(sent_, sent_length_));
  // Put reads paused_ to choose the time, so it is cleared only afterwards.
  if (!text.empty()) Put(CopyKind::kSent, text);
  sent_length_ = 0;
  paused_ = false;
}

bool CopyLog::PauseOver() const {
  std::uint64_t now = TicksSinceProgrammed();
  // The divisor programmed again (the count restarted) ends a pause too.
  return now < paused_at_tick_ || now - paused_at_tick_ >= kPauseTicks;
}

// Sending that resumes before the pause is over keeps the buffer, so both parts become one line.
// After a longer pause the earlier text is put out first.
void CopyLog::Begins(void* context) {
  auto* log = static_cast<CopyLog*>(context);
  if (!log->paused_) return;
  if (log->PauseOver()) log->PutSent();
  log->paused_ = false;
}

void CopyLog::Keyed(void* context, char c) {
  auto* log = static_cast<CopyLog*>(context);
  // A full buffer goes out as a line of its own and the text continues in the next.
  if (log->sent_length_ == sizeof log->sent_) log->PutSent();
  log->sent_[log->sent_length_++] = c;
}

void CopyLog::Ended(void* context, bool cut) {
  auto* log = static_cast<CopyLog*>(context);
  if (log->sent_length_ == 0) return;
  if (cut) {
    log->PutSent();  // timed when it ran empty, if it had
    return;
  }
  log->paused_ = true;
  log->paused_at_tick_ = TicksSinceProgrammed();
  log->paused_at_s_ = WallSeconds();
  sem_post(&log->wake_);  // the writer times the pause from now
}

// The writer calls this under the lock because the taps change the same fields. Begins makes the
// same check, and PutSent clears paused_, so the text goes out once.
void CopyLog::EndPausedText() {
  InterruptsOff off(InterruptLock());
  if (paused_ && sent_length_ > 0 && PauseOver()) PutSent();
}

void CopyLog::Drain() {
  if (fd_ < 0 || lines_.Empty()) return;
  FollowName();
  // Read after FollowName, which may have put in a new writer with a count of its own.
  std::uint64_t lost_before = file_->Lost();
  if (!file_->Write(lines_)) {
    write_lost_.fetch_add(file_->Lost() - lost_before, std::memory_order_relaxed);
    write_error_.store(file_->LastError(), std::memory_order_relaxed);
  }
}

std::string CopyLog::EndNotice() const {
  std::uint64_t lost = Lost();
  if (lost == 0) return {};
  int error = write_error_.load(std::memory_order_relaxed);
  std::string why = error != 0 ? std::strerror(error)
                               : "the disk fell behind by more than " + std::to_string(CopyLines::kCapacity) + " lines";
  return "zeltrix: " + std::to_string(lost) + (lost == 1 ? " line" : " lines") + " of the copy log " + path_ +
         (lost == 1 ? " was" : " were") + " lost (" + why + ")";
}

void CopyLog::Run() {
  while (!stop_.load()) {
    bool paused;
    {
      InterruptsOff off(InterruptLock());
      paused = paused_ && sent_length_ > 0;
    }
    // Asleep until a line comes, but while a sent text pauses: its end is
    // looked for every kWatchMs.
    if (paused) {
      timespec until{};
      clock_gettime(CLOCK_REALTIME, &until);
      // sem_timedwait wants an absolute time with tv_nsec below one second, hence the carry. One
      // carry is enough while kWatchMs is at most 1000.
      until.tv_nsec += kWatchMs * 1'000'000;
      if (until.tv_nsec >= 1'000'000'000) until.tv_sec += 1, until.tv_nsec -= 1'000'000'000;
      sem_timedwait(&wake_, &until);
    } else {
      while (sem_wait(&wake_) < 0 && errno == EINTR) {
      }
    }
    EndPausedText();
    Drain();
  }
}

}  // namespace platform::host
