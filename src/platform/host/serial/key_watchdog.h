// The key watchdog outside the station's process: a child in a session of its
// own that holds each tty port open and drops key, then PTT, when the station
// stops refreshing its raised lines (the process stopped, killed or crashed).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <climits>
#include <cstdint>

#include "platform/machine.h"

namespace platform::host {

class ModemIo;

// One port's part of the page the station and the watchdog share. The station
// writes the first three, the watchdog the last two.
struct KeyWatchSlot {
  // CLOCK_MONOTONIC of the last time the station refreshed a raised line: the
  // tick's heartbeat, the same stamp the in-process watchdog judges by.
  std::atomic<std::int64_t> refreshed_ns{0};
  // TIOCM bits up on the device, or about to go up (stored before the raise).
  std::atomic<int> lines{0};
  std::atomic<int> key_bits{0};  // the key line, dropped before the others
  // The refresh the watchdog found stale and dropped, then a count of drops.
  std::atomic<std::int64_t> dropped_refresh_ns{-1};
  std::atomic<std::uint32_t> drops{0};
};

static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free,
              "shared between processes: only lock-free atomics are address-free");

// The watchdog's side: its ports, its socket, and one look at the lines. Every
// call is async-signal-safe, since it runs in a child forked from a process
// with threads; tests run it in-process.
class KeyWatcher {
 public:
  // A raised line not refreshed for this long is dropped, as in-process.
  static constexpr std::int64_t kStaleNs = 100'000'000;
  // With a line up it looks again when that line would go stale, so no drop
  // comes later than kStaleNs; with none it sleeps until told of one.
  static constexpr std::int64_t kNever = INT64_MAX;

  KeyWatcher(KeyWatchSlot* slots, int socket, ModemIo& io) : slots_(slots), socket_(socket), io_(io) {}

  // Takes every note waiting on the socket. False once the station has gone
  // (hung up, or told it to go).
  bool Receive();
  // Drops each port whose raised lines went stale, once per stale refresh.
  // Returns when to look next (kNever: until a note comes).
  std::int64_t Patrol(std::int64_t now_ns);
  // Key, then every line, down on each port held, and the ports closed.
  void ReleaseAll();
  // The child's life: its own session, nothing of the station's kept, then
  // looking until the station goes.
  [[noreturn]] void Run();

  int Held(int port) const { return fds_[port]; }

 private:
  void Drop(int port);
  void LetGo(int port);

  KeyWatchSlot* slots_;
  int socket_;
  ModemIo& io_;
  int fds_[kComPorts] = {-1, -1, -1, -1};
};

// The station's side: the shared page, made before the fork, and the notes of
// each open and close of a port's device.
class KeyWatchdog {
 public:
  // How long Stop waits for the watchdog to leave before it kills it.
  static constexpr std::int64_t kLeaveNs = 300'000'000;

  explicit KeyWatchdog(ModemIo& io);
  ~KeyWatchdog();
  KeyWatchdog(const KeyWatchdog&) = delete;
  KeyWatchdog& operator=(const KeyWatchdog&) = delete;

  // Forks the watchdog. False when it cannot (the station then keys with the
  // in-process watchdog alone).
  bool Start();
  // The socket alone, no fork: returns the watchdog's end for a KeyWatcher
  // run in this process (tests), or -1.
  int Open();
  // Tells the watchdog to go and reaps it; it lets go of what it still holds.
  void Stop();

  KeyWatchSlot& Slot(int port) { return slots_[port]; }
  // The station opened a port's device / is closing it: the watchdog holds a
  // duplicate between the two (passed over the socket).
  void Hold(int port, int fd);
  void LetGo(int port);
  // A port's lines go up from none: the watchdog, asleep while none was up,
  // looks at them.
  void Look(int port);

  pid_t Pid() const { return pid_.load(std::memory_order_relaxed); }
  // Some of the run went unwatched: the watchdog could not be started, or a
  // note could not be passed on (it died, or stopped taking them).
  bool Lost() const { return lost_.load(std::memory_order_relaxed); }

  enum Kind : std::uint8_t { kHold = 1, kLetGo = 2, kGo = 3, kLook = 4 };
  struct Note {
    Kind kind;
    std::uint8_t port;
  };

 private:
  void Send(Kind kind, int port, int fd);

  ModemIo& io_;
  KeyWatchSlot* slots_ = nullptr;
  bool shared_ = false;  // slots_ is a MAP_SHARED page (else a plain array)
  std::atomic<int> socket_{-1};
  std::atomic<pid_t> pid_{-1};
  std::atomic<bool> lost_{false};
};

}  // namespace platform::host
