// The record log: the tick queues each modem control write in a preallocated
// ring, and a writer thread formats and writes the lines as they come.
#include "platform/host/record_line.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace platform::host {

RecordLine::RecordLine(std::function<std::int64_t()> micros_since_programmed)
    : micros_(std::move(micros_since_programmed)), ring_(new Entry[kCapacity]) {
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

void RecordLine::ModemControl(std::uint8_t mcr, std::uint64_t tick) {
  std::size_t head = head_.load(std::memory_order_relaxed);
  if (head - tail_.load(std::memory_order_acquire) >= kCapacity) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::int64_t micros = micros_ ? micros_() : 0;
  ring_[head % kCapacity] = Entry{tick, micros < 0 ? 0 : micros, mcr};
  head_.store(head + 1, std::memory_order_release);
  sem_post(&wake_);
}

void RecordLine::Drain() {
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
    if (sizeof buf - used < 64) flush();
    used += static_cast<std::size_t>(std::snprintf(buf + used, sizeof buf - used, "%" PRIu64 " %" PRId64 " %02X\n",
                                                   e.tick, e.micros, e.value));
  }
  tail_.store(tail, std::memory_order_release);
  flush();
}

void RecordLine::Run() {
  while (!stop_.load()) {
    while (sem_wait(&wake_) < 0 && errno == EINTR) {
    }
    Drain();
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
  Drain();
}

}  // namespace platform::host
