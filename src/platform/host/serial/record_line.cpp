// The record log: the tick queues each modem control write, and each change of
// the wires, in a preallocated ring, and a writer thread formats and writes the
// lines in batches. The formatting is async-signal-safe, so that a crash can
// still write out the queue and the release.
#include "platform/host/serial/record_line.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::host {

namespace {

// Room for the longest line: 20 + 1 + 20 + 1 + 5 + 1 digits and blanks.
constexpr std::size_t kLineRoom = 64;

// snprintf is not async-signal-safe; these few digits are.
char* Decimal(char* out, std::uint64_t v) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* Text(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

}  // namespace

RecordLine::RecordLine(std::function<std::int64_t()> micros, const KeyingOptions& keying,
                       std::function<std::uint64_t()> tick_base)
    : micros_(std::move(micros)), tick_base_(std::move(tick_base)), keying_(keying),
      logs_wires_(keying.given),
      ring_(new Entry[kCapacity]) {
  sem_init(&wake_, 0, 0);
}

RecordLine::~RecordLine() {
  Stop();
  if (fd_ >= 0) close(fd_);
  sem_destroy(&wake_);
}

bool RecordLine::Open(const std::string& path, std::string& error) {
  // Without blocking: a FIFO that nobody reads is an error now, not a hang,
  // and a reader that stops reading costs lines, never the station's end.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    error = "cannot create " + path + ": " + (errno == ENXIO ? "a FIFO that no program reads" : std::strerror(errno));
    return false;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return true;
}

std::uint8_t RecordLine::ModemStatus(std::uint64_t) { return 0; }

std::int64_t RecordLine::Micros() const {
  std::int64_t micros = micros_ ? micros_() : 0;
  return micros < 0 ? 0 : micros;
}

void RecordLine::Queue(const Entry& e) {
  std::size_t head = head_.load(std::memory_order_relaxed);
  if (head - tail_.load(std::memory_order_acquire) >= kCapacity) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  ring_[head % kCapacity] = e;
  // Only the first line of a batch wakes the writer. Both sides use seq_cst:
  // either this load sees the writer's drained tail, or the writer's next
  // look at head sees this line.
  head_.store(head + 1, std::memory_order_seq_cst);
  if (tail_.load(std::memory_order_seq_cst) == head) sem_post(&wake_);
}

std::uint64_t RecordLine::StationTick(std::uint64_t tick) {
  if (tick_base_) tick += tick_base_();
  last_tick_.store(tick, std::memory_order_relaxed);
  return tick;
}

void RecordLine::ModemControl(std::uint8_t mcr, std::uint64_t tick) {
  tick = StationTick(tick);
  std::int64_t micros = Micros();
  Queue(Entry{tick, micros, mcr, Kind::kWrite});
  if (!logs_wires_) return;
  refreshed_us_.store(micros, std::memory_order_relaxed);
  if (release_.exchange(false, std::memory_order_acquire)) keying_.Release();
  keying_.Write(mcr, InTimerInterrupt());
  LogWires(tick);
}

void RecordLine::TickEnded(std::uint64_t tick) {
  tick = StationTick(tick);
  if (!logs_wires_) return;
  if (release_.exchange(false, std::memory_order_acquire)) keying_.Release();
  keying_.Tick();
  LogWires(tick);
  if (key_logged_.load(std::memory_order_relaxed) || ptt_logged_.load(std::memory_order_relaxed))
    refreshed_us_.store(Micros(), std::memory_order_relaxed);
}

void RecordLine::CutKeying() {
  if (!logs_wires_) return;
  if (release_.exchange(false, std::memory_order_acquire)) keying_.Release();
  keying_.Cut();
  LogWires(last_tick_.load(std::memory_order_relaxed));
}

// PTT rises before the key and falls after it, as on a real port.
void RecordLine::LogWires(std::uint64_t tick) {
  bool key = keying_.KeyWire();
  bool ptt = keying_.Ptt();
  bool key_was = key_logged_.load(std::memory_order_relaxed);
  bool ptt_was = ptt_logged_.load(std::memory_order_relaxed);
  if (key == key_was && ptt == ptt_was) return;
  std::int64_t micros = Micros();
  refreshed_us_.store(micros, std::memory_order_relaxed);
  if (key_was && !key) Queue(Entry{tick, micros, 0, Kind::kKey});
  if (ptt != ptt_was) Queue(Entry{tick, micros, ptt ? std::uint8_t{1} : std::uint8_t{0}, Kind::kPtt});
  if (!key_was && key) Queue(Entry{tick, micros, 1, Kind::kKey});
  key_logged_.store(key, std::memory_order_relaxed);
  ptt_logged_.store(ptt, std::memory_order_relaxed);
}

void RecordLine::Drain() {
  if (busy_.test_and_set(std::memory_order_acquire)) return;  // sealed by an emergency
  DrainClaimed();
  busy_.clear(std::memory_order_release);
}

void RecordLine::DrainClaimed() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char buf[4096];
  std::size_t used = 0;
  auto flush = [&] {
    std::size_t done = 0;
    while (done < used) {
      ssize_t n = fd_ >= 0 ? write(fd_, buf + done, used - done) : -1;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_errors_.fetch_add(1, std::memory_order_relaxed);
        break;  // a full disk must not stop the station
      }
      done += static_cast<std::size_t>(n);
    }
    used = 0;
  };
  std::size_t tail = tail_.load(std::memory_order_relaxed);
  std::size_t head = head_.load(std::memory_order_acquire);
  for (; tail != head; ++tail) {
    const Entry& e = ring_[tail % kCapacity];
    if (sizeof buf - used < kLineRoom) flush();
    char* out = buf + used;
    out = Decimal(out, e.tick);
    *out++ = ' ';
    out = Decimal(out, static_cast<std::uint64_t>(Stamp(e.micros)));
    *out++ = ' ';
    if (e.kind == Kind::kWrite) {
      *out++ = kHex[e.value >> 4];
      *out++ = kHex[e.value & 0x0F];
    } else {
      out = Text(out, e.kind == Kind::kKey ? "key " : "ptt ");
      *out++ = e.value ? '1' : '0';
    }
    *out++ = '\n';
    used = static_cast<std::size_t>(out - buf);
  }
  tail_.store(tail, std::memory_order_seq_cst);
  flush();
}

namespace {

// "<tick> <us> 00" where Zero, then "key 0" and "ptt 0" for the wires that were up.
std::size_t ReleaseLines(char* line, std::uint64_t tick, std::int64_t micros, bool zero, bool key, bool ptt) {
  char* out = line;
  auto start = [&] {
    out = Decimal(out, tick);
    *out++ = ' ';
    out = Decimal(out, static_cast<std::uint64_t>(micros));
    *out++ = ' ';
  };
  if (zero) {
    start();
    out = Text(out, "00\n");
  }
  if (key) {
    start();
    out = Text(out, "key 0\n");
  }
  if (ptt) {
    start();
    out = Text(out, "ptt 0\n");
  }
  return static_cast<std::size_t>(out - line);
}

bool WriteAll(int fd, const char* text, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The writer holds the ring only while it writes; one that never lets go
// (it crashed there) costs a tenth of a second, not the release.
bool RecordLine::Claim() {
  for (int i = 0; i < 100; ++i) {
    if (!busy_.test_and_set(std::memory_order_acquire)) return true;
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

// A line made on another thread an instant before the one above it, but
// queued after it, is given that line's time: the file's times never go back.
std::int64_t RecordLine::Stamp(std::int64_t micros) {
  if (micros < last_stamp_us_) return last_stamp_us_;
  last_stamp_us_ = micros;
  return micros;
}

void RecordLine::EmergencyRelease() {
  if (Claim()) DrainClaimed();
  if (fd_ < 0) return;
  char line[3 * kLineRoom];
  std::size_t size = ReleaseLines(line, last_tick_.load(std::memory_order_relaxed), Stamp(Micros()), true,
                                  key_logged_.load(std::memory_order_relaxed),
                                  ptt_logged_.load(std::memory_order_relaxed));
  WriteAll(fd_, line, size);
}

std::int64_t RecordLine::Watch() { return WatchClaimed(false); }

void RecordLine::TickStalled() { WatchClaimed(true); }

std::int64_t RecordLine::WatchClaimed(bool wait) {
  if (!logs_wires_) return -1;
  bool key = key_logged_.load(std::memory_order_relaxed), ptt = ptt_logged_.load(std::memory_order_relaxed);
  if (!key && !ptt) return -1;
  std::int64_t now = Micros(), due = refreshed_us_.load(std::memory_order_relaxed) + kWatchdogUs;
  if (now < due) return due - now;
  if (wait ? !Claim() : busy_.test_and_set(std::memory_order_acquire)) return -1;  // sealed by an emergency
  DrainClaimed();
  // Looked at again behind what the drain wrote: the other pass may have
  // dropped the wires meanwhile, or a write refreshed them, and the release
  // is stamped with its own moment and the tick that had run by then.
  key = key_logged_.load(std::memory_order_relaxed);
  ptt = ptt_logged_.load(std::memory_order_relaxed);
  now = Micros();
  due = refreshed_us_.load(std::memory_order_relaxed) + kWatchdogUs;
  if ((!key && !ptt) || now < due) {
    busy_.clear(std::memory_order_release);
    return !key && !ptt ? -1 : due - now;
  }
  char line[3 * kLineRoom];
  std::size_t size = ReleaseLines(line, last_tick_.load(std::memory_order_relaxed), Stamp(now), false, key, ptt);
  if (fd_ < 0 || !WriteAll(fd_, line, size)) write_errors_.fetch_add(1, std::memory_order_relaxed);
  key_logged_.store(false, std::memory_order_relaxed);
  ptt_logged_.store(false, std::memory_order_relaxed);
  release_.store(true, std::memory_order_release);
  watchdog_drops_.fetch_add(1, std::memory_order_relaxed);
  busy_.clear(std::memory_order_release);
  return -1;
}

void RecordLine::DropWires() {
  if (!logs_wires_) return;
  if (release_.exchange(false, std::memory_order_acquire)) keying_.Release();
  keying_.Release();
  LogWires(last_tick_.load(std::memory_order_relaxed));
}

void RecordLine::Flush() {
  if (!Claim()) return;
  DrainClaimed();
  busy_.clear(std::memory_order_release);
}

void RecordLine::Run() {
  while (!stop_.load()) {
    std::int64_t wait_us = Watch();
    // A line waiting: the rest of its batch comes within kBatchUs.
    bool pending = head_.load(std::memory_order_seq_cst) != tail_.load(std::memory_order_relaxed);
    if (pending) wait_us = wait_us < 0 ? kBatchUs : std::min(wait_us, kBatchUs);
    if (wait_us < 0) {
      while (sem_wait(&wake_) < 0 && errno == EINTR) {
      }
    } else {
      timespec until;
      clock_gettime(CLOCK_REALTIME, &until);
      std::int64_t ns = until.tv_nsec + wait_us * 1000;
      until.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
      until.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      while (sem_timedwait(&wake_, &until) < 0 && errno == EINTR) {
      }
    }
    if (pending) Drain();
  }
}

void RecordLine::Start() {
  if (writer_.joinable()) return;
  stop_ = false;
  writer_ = std::thread([this] { Run(); });
}

void RecordLine::Stop() {
  if (writer_.joinable()) {
    stop_ = true;
    sem_post(&wake_);
    writer_.join();
  }
  // The port closes with the tail still running: the wires drop with it.
  if (logs_wires_ && (key_logged_ || ptt_logged_)) {
    keying_.Release();
    LogWires(last_tick_.load(std::memory_order_relaxed));
  }
  Drain();
}

}  // namespace platform::host
