// Real-time priority for the timer thread: tried as the process may set it
// itself, then asked of RealtimeKit (the desktop's broker for it) through
// libsystemd's D-Bus client; memory locked where the limit allows it whole.
#include "platform/host/process/realtime.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace platform::host {

namespace {

constexpr const char* kRtkitService = "org.freedesktop.RealtimeKit1";
constexpr const char* kRtkitPath = "/org/freedesktop/RealtimeKit1";
constexpr std::uint64_t kBusTimeoutUs = 2'000'000;  // an answer takes milliseconds; a hung broker no start-up

bool HasCapability(int cap) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[cap / 32].effective >> (cap % 32)) & 1u;
}

std::string PolicyOf(pthread_t thread) {
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(thread, &policy, &param) != 0) return "SCHED_OTHER";
  policy &= ~SCHED_RESET_ON_FORK;
  const char* name = policy == SCHED_FIFO ? "SCHED_FIFO" : policy == SCHED_RR ? "SCHED_RR" : "SCHED_OTHER";
  if (policy != SCHED_FIFO && policy != SCHED_RR) return name;
  return std::string(name) + " " + std::to_string(param.sched_priority);
}

bool SetFifo(pthread_t thread, int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
}

// The soft RLIMIT_RTPRIO raised to the hard one, which an unprivileged
// process may do; PAM gives the `audio` group its limits this way.
rlim_t RtprioLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (setrlimit(RLIMIT_RTPRIO, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

std::string BusError(const char* what, int r, const sd_bus_error& error) {
  return std::string("RealtimeKit: ") + what + ": " + (error.message ? error.message : std::strerror(-r));
}

// RealtimeKit's rules: it grants up to its MaxRealtimePriority, and only to a
// process whose RLIMIT_RTTIME is at most its RTTimeUSecMax (a runaway
// real-time thread is then stopped by the kernel). Empty on success.
std::string AskRealtimeKit(pid_t tid, int priority) {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) return std::string("RealtimeKit: no system bus: ") + std::strerror(-r);
  sd_bus_set_method_call_timeout(bus, kBusTimeoutUs);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::string problem;
  std::int32_t max_priority = 0;
  std::int64_t rttime_us = 0;
  if ((r = sd_bus_get_property_trivial(bus, kRtkitService, kRtkitPath, kRtkitService, "MaxRealtimePriority", &error,
                                       'i', &max_priority)) < 0) {
    problem = BusError("MaxRealtimePriority", r, error);
  } else if ((r = sd_bus_get_property_trivial(bus, kRtkitService, kRtkitPath, kRtkitService, "RTTimeUSecMax",
                                              &error, 'x', &rttime_us)) < 0) {
    problem = BusError("RTTimeUSecMax", r, error);
  } else {
    rlimit rttime{static_cast<rlim_t>(rttime_us), static_cast<rlim_t>(rttime_us)};
    setrlimit(RLIMIT_RTTIME, &rttime);
    std::uint32_t wanted = static_cast<std::uint32_t>(std::max(1, std::min<int>(priority, max_priority)));
    r = sd_bus_call_method(bus, kRtkitService, kRtkitPath, kRtkitService, "MakeThreadRealtime", &error, nullptr,
                           "tu", static_cast<std::uint64_t>(tid), wanted);
    if (r < 0) problem = BusError("MakeThreadRealtime", r, error);
  }
  sd_bus_error_free(&error);
  sd_bus_unref(bus);
  return problem;
}

// Locking everything is safe only where nothing later can exceed the limit:
// with MCL_FUTURE an allocation past it fails. Pages are locked as they are
// first touched, so the threads' stacks cost no more than they use.
bool LockMemory() {
  rlimit limit{};
  bool unlimited = getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
  if (!unlimited && !HasCapability(CAP_IPC_LOCK)) return false;
  return mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0;
}

}  // namespace

std::string RealTimeGrant::Describe() const {
  std::string text = policy;
  if (!how.empty()) text += " (" + how + ")";
  if (memory_locked) text += ", memory locked";
  return text;
}

RealTimeGrant MakeRealTime(pthread_t thread, pid_t tid, int priority, bool lock_memory) {
  RealTimeGrant grant;
  rlim_t rtprio = RtprioLimit();
  if (SetFifo(thread, priority)) {
    grant.how = rtprio >= static_cast<rlim_t>(priority) && !HasCapability(CAP_SYS_NICE)
                    ? "RLIMIT_RTPRIO " + std::to_string(rtprio)
                    : "CAP_SYS_NICE";
    grant.real_time = true;
  } else if (rtprio > 0 && SetFifo(thread, static_cast<int>(std::min<rlim_t>(rtprio, priority)))) {
    grant.how = "RLIMIT_RTPRIO " + std::to_string(rtprio);
    grant.real_time = true;
  } else {
    std::string problem = AskRealtimeKit(tid, priority);
    if (problem.empty()) {
      grant.how = "RealtimeKit";
      grant.real_time = true;
    } else {
      grant.how = "no CAP_SYS_NICE, RLIMIT_RTPRIO " + std::to_string(rtprio) + "; " + problem;
    }
  }
  grant.policy = PolicyOf(thread);
  if (lock_memory) grant.memory_locked = LockMemory();
  return grant;
}

RealTimeGrant ProbeRealTime(int priority) {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::thread probe([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (tid == 0) std::this_thread::yield();
  RealTimeGrant grant = MakeRealTime(probe.native_handle(), tid, priority, false);
  done = true;
  probe.join();
  return grant;
}

}  // namespace platform::host
