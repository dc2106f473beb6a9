// The program's signals: ending, suspending and resizing are handled by a
// thread of their own (sigwait), never inside a handler; a crash gets an
// async-signal-safe handler that releases the hardware and dies as it would.
#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

namespace platform::host {

// What the signal thread does for each kind of signal. End does not return.
struct SignalActions {
  void* context = nullptr;
  // Every signal whose default action ends the process but the crash signals:
  // SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, the real-time ones ...
  void (*end)(void* context, int signal) = nullptr;
  void (*suspend)(void* context) = nullptr;          // SIGTSTP, SIGTTIN, SIGTTOU, before stopping
  void (*resume)(void* context) = nullptr;           // SIGCONT after a suspend
  void (*resize)(void* context) = nullptr;           // SIGWINCH, and SIGCONT without a suspend
};

// Blocks the signals the signal thread takes, in the calling thread and so in
// every thread started after it: call it first, before any thread exists.
// SIGRTMIN + 4 and + 5 are the host's own wake-ups and stay out of the set.
void BlockHandledSignals();

// Runs the crash handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT:
// Emergency (which must be async-signal-safe) then the default action.
void InstallCrashHandlers(void (*emergency)(void* context), void* context);

class SignalThread {
 public:
  ~SignalThread() { Stop(); }
  void Start(const SignalActions& actions);
  // Returns once the thread has left; signals stay blocked (and are dropped).
  void Stop();
  bool Suspended() const { return suspended_; }

 private:
  void Run();
  SignalActions actions_;
  std::atomic<bool> stop_{false};
  bool suspended_ = false;
  std::thread thread_;
};

}  // namespace platform::host
