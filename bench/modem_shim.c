/* Preloaded into a keyer (the station or cwdaemon) whose key line is a
 * pseudo terminal, which has no modem lines: the modem-line ioctls on a tty
 * that refuses them are answered here from a line state of our own, and each
 * change of DTR is written to $MODEM_SHIM_LOG as "<microseconds> <level>",
 * the CLOCK_MONOTONIC time at which the program asked for it and the new
 * level. Both keyers are measured at the same point: the call that would key
 * a real serial line.
 *
 * With $MODEM_SHIM_WAITS set, every sleep of the station's timer thread
 * (named "tick") until a deadline on the monotonic clock, a futex wait or a
 * clock_nanosleep, is written there as "<microseconds>", the deadline: a key
 * change is then measured against the moment of the tick that made it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <linux/futex.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int lines = 0;
static int log_fd = -2;
static int waits_fd = -2;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static int open_log(int* fd, const char* name) {
  if (*fd == -2) {
    const char* path = getenv(name);
    *fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }
  return *fd;
}

static void note_dtr(int before, int after) {
  if (((before ^ after) & TIOCM_DTR) == 0) return;
  if (open_log(&log_fd, "MODEM_SHIM_LOG") < 0) return;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char line[40];
  int n = snprintf(line, sizeof line, "%lld %d\n", (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000,
                   (after & TIOCM_DTR) ? 1 : 0);
  (void)!write(log_fd, line, (size_t)n);
}

int ioctl(int fd, unsigned long request, ...) {
  static int (*real)(int, unsigned long, ...) = 0;
  if (!real) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  int r = real(fd, request, arg);
  if (r == 0 || (errno != EINVAL && errno != ENOTTY && errno != EIO) || !isatty(fd)) return r;
  switch (request) {
    case TIOCMGET:
      pthread_mutex_lock(&lock);
      *(int*)arg = lines;
      pthread_mutex_unlock(&lock);
      return 0;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC: {
      pthread_mutex_lock(&lock);
      int before = lines, bits = *(int*)arg;
      lines = request == TIOCMSET ? bits : request == TIOCMBIS ? (lines | bits) : (lines & ~bits);
      note_dtr(before, lines);
      pthread_mutex_unlock(&lock);
      return 0;
    }
    default:
      return r;  /* TIOCMIWAIT and the like stay refused: the program polls instead */
  }
}

/* The deadline, where the calling thread is the station's timer. */
static void note_wait(const struct timespec* ts) {
  char name[16] = "";
  prctl(PR_GET_NAME, name, 0, 0, 0);
  if (strcmp(name, "tick") != 0) return;
  pthread_mutex_lock(&lock);
  if (open_log(&waits_fd, "MODEM_SHIM_WAITS") >= 0) {
    char line[24];
    int n = snprintf(line, sizeof line, "%lld\n", (long long)ts->tv_sec * 1000000 + ts->tv_nsec / 1000);
    (void)!write(waits_fd, line, (size_t)n);
  }
  pthread_mutex_unlock(&lock);
}

long syscall(long number, ...) {
  static long (*real)(long, ...) = 0;
  if (!real) real = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
  va_end(ap);
  if (number == SYS_futex && (a[1] & FUTEX_CMD_MASK) == FUTEX_WAIT_BITSET && !(a[1] & FUTEX_CLOCK_REALTIME) && a[3])
    note_wait((const struct timespec*)a[3]);
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remain) {
  static int (*real)(clockid_t, int, const struct timespec*, struct timespec*) = 0;
  if (!real) real = (int (*)(clockid_t, int, const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "clock_nanosleep");
  if (clock == CLOCK_MONOTONIC && (flags & TIMER_ABSTIME)) note_wait(request);
  return real(clock, flags, request, remain);
}
