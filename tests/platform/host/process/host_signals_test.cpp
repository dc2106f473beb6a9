// The signal thread: ending, resizing and job-control signals reach their
// actions on that thread; a suspend really stops the process until SIGCONT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/host/process/signals.h"

namespace platform::host {
namespace {

struct Seen {
  std::atomic<int> ends{0}, last_end{0}, resizes{0};
};

bool Eventually(const std::function<bool()>& condition) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

TEST(HostSignalsTest, EveryEndingSignalAndResizeReachTheirActions) {
  BlockHandledSignals();
  Seen seen;
  SignalActions actions;
  actions.context = &seen;
  actions.end = [](void* c, int sig) {
    auto* s = static_cast<Seen*>(c);
    s->last_end = sig;
    ++s->ends;
  };
  actions.resize = [](void* c) { ++static_cast<Seen*>(c)->resizes; };
  SignalThread thread;
  thread.Start(actions);
  struct Row { int sig; bool ends; } rows[] = {
      {SIGWINCH, false}, {SIGCONT, false},  // continued from outside: everything drawn again
      {SIGTERM, true},   {SIGHUP, true},    {SIGINT, true},    {SIGQUIT, true},   {SIGUSR1, true},
      {SIGUSR2, true},   {SIGALRM, true},   {SIGXCPU, true},   {SIGXFSZ, true},   {SIGVTALRM, true},
      {SIGPROF, true},   {SIGSYS, true},    {SIGTRAP, true},   {SIGPWR, true},    {SIGSTKFLT, true},
      {SIGIO, true},     {SIGRTMIN, true},  {SIGRTMIN + 6, true}, {SIGRTMAX, true},
  };
  int ends = 0, resizes = 0;
  for (const Row& row : rows) {
    (row.ends ? ends : resizes) += 1;
    kill(getpid(), row.sig);  // a signal not taken would end the test program
    EXPECT_TRUE(Eventually([&] { return seen.ends == ends && seen.resizes == resizes; }))
        << "signal " << row.sig << ": ends " << seen.ends << ", resizes " << seen.resizes;
    if (row.ends) {
      EXPECT_EQ(seen.last_end, row.sig);
    }
  }
  thread.Stop();
}

// For a child forked from a threaded process: async-signal-safe calls only,
// since another thread may have held the allocator's lock at the fork.
bool Stopped(const char* stat_path) {
  int fd = open(stat_path, O_RDONLY);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  const char* end_of_name = strrchr(buf, ')');  // "pid (name) S ..."
  return end_of_name && end_of_name[1] == ' ' && end_of_name[2] == 'T';
}

TEST(HostSignalsDeathTest, ASuspendStopsTheProcessAndSigcontResumesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        BlockHandledSignals();
        SignalActions actions;
        actions.suspend = [](void*) { ASSERT_EQ(write(2, "suspend; ", 9), 9); };
        actions.resume = [](void*) {
          ASSERT_EQ(write(2, "resume", 6), 6);
          _exit(0);
        };
        static SignalThread thread;
        thread.Start(actions);
        pid_t station = getpid();
        std::string stat_path = "/proc/" + std::to_string(station) + "/stat";
        if (fork() == 0) {  // the shell that puts the job back in the foreground
          for (int i = 0; i < 500 && !Stopped(stat_path.c_str()); ++i) usleep(10'000);
          if (Stopped(stat_path.c_str())) {
            ASSERT_EQ(write(2, "stopped; ", 9), 9);
          }
          kill(station, SIGCONT);
          _exit(0);
        }
        kill(station, SIGTSTP);
        sleep(10);
        _exit(3);
      },
      ::testing::ExitedWithCode(0), "suspend; stopped; resume");
}

}  // namespace
}  // namespace platform::host
