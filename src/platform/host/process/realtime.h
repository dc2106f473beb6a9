// Real-time scheduling for the timer thread, also for a user without
// privileges: SCHED_FIFO where the process may set it (CAP_SYS_NICE or the
// RLIMIT_RTPRIO an `audio` group is given), else RealtimeKit over the system
// bus, and the process's memory locked where that is allowed.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <string>

namespace platform::host {

// The timer thread's priority: above the desktop's audio threads' usual 20..50.
constexpr int kTimerPriority = 60;

struct RealTimeGrant {
  bool real_time = false;
  std::string policy = "SCHED_OTHER";  // as the thread has it afterwards, with its priority
  // Who granted it ("CAP_SYS_NICE", "RLIMIT_RTPRIO 95", "RealtimeKit"), or
  // why nothing was granted.
  std::string how;
  bool memory_locked = false;

  // "SCHED_FIFO 60 (RLIMIT_RTPRIO 95), memory locked"
  std::string Describe() const;
};

// Raises Thread (kernel id Tid) to real-time Priority, or to the highest the
// system allows below it. With LockMemory, also mlockall where the memory
// lock limit allows it whole (a partial lock would make later allocations
// fail).
RealTimeGrant MakeRealTime(pthread_t thread, pid_t tid, int priority, bool lock_memory);

// What MakeRealTime would grant this process now, tried on a thread of its
// own that ends at once (for --version).
RealTimeGrant ProbeRealTime(int priority);

}  // namespace platform::host
