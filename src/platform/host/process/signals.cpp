// Signals of the station on the host: one thread takes the ending, job-control
// and resize signals with sigwait; crash signals run a short handler.
#include "platform/host/process/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/dos.h"

namespace platform::host {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Every other signal whose default action ends the process. SIGPIPE stays
// ignored: a record reader that goes away is a write error, not an end.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
                                  SIGTRAP, SIGPWR};

// Wakes the signal thread to stop; taken by sigwait, never delivered.
int StopSignal() { return SIGRTMIN + 5; }
// Wakes a serial line's watcher out of its wait; it has a handler of its own.
int SerialWakeSignal() { return SIGRTMIN + 4; }

// The real-time signals end the process too, but for the host's own two.
bool EndsTheProcess(int sig) {
  for (int s : kEndingSignals)
    if (s == sig) return true;
  return sig >= SIGRTMIN && sig <= SIGRTMAX && sig != StopSignal() && sig != SerialWakeSignal();
}

sigset_t HandledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH}) sigaddset(&set, sig);
  for (int sig = 1; sig <= SIGRTMAX; ++sig)
    if (EndsTheProcess(sig)) sigaddset(&set, sig);
  sigaddset(&set, StopSignal());
  return set;
}

void (*g_emergency)(void*) = nullptr;
void* g_emergency_context = nullptr;
char g_alternate_stack[64 * 1024];  // a stack overflow still reaches the handler

void OnCrash(int sig) {
  if (g_emergency) g_emergency(g_emergency_context);
  // The handler was reset to the default on entry: die of the same signal.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void BlockHandledSignals() {
  sigset_t set = HandledSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void InstallCrashHandlers(void (*emergency)(void* context), void* context) {
  g_emergency = emergency;
  g_emergency_context = context;
  stack_t ss{};
  ss.ss_sp = g_alternate_stack;
  ss.ss_size = sizeof g_alternate_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = OnCrash;
  sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kCrashSignals) sigaction(sig, &sa, nullptr);
}

void SignalThread::Start(const SignalActions& actions) {
  if (thread_.joinable()) return;
  actions_ = actions;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void SignalThread::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  pthread_kill(thread_.native_handle(), StopSignal());
  thread_.join();
}

void SignalThread::Run() {
  sigset_t set = HandledSet();
  while (!stop_.load()) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (stop_.load()) break;
    if (EndsTheProcess(sig)) {
      RemovePendingTempFile();  // a save cut short leaves the old file and nothing else
      if (actions_.end) actions_.end(actions_.context, sig);
      continue;
    }
    switch (sig) {
      case SIGTSTP:
      case SIGTTIN:
      case SIGTTOU:
        if (suspended_) break;
        if (actions_.suspend) actions_.suspend(actions_.context);
        suspended_ = true;
        kill(getpid(), SIGSTOP);  // the stop the default action would have made
        break;
      case SIGCONT:
        if (suspended_) {
          suspended_ = false;
          if (actions_.resume) actions_.resume(actions_.context);
        } else if (actions_.resize) {
          actions_.resize(actions_.context);  // stopped from outside: draw everything again
        }
        break;
      case SIGWINCH:
        if (actions_.resize) actions_.resize(actions_.context);
        break;
      default:
        break;
    }
  }
}

}  // namespace platform::host
