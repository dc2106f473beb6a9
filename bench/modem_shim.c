/* Preloaded into a keyer (the station or cwdaemon) whose key line is a
 * pseudo terminal, which has no modem lines: the modem-line ioctls on a tty
 * that refuses them are answered here from a line state of our own, and each
 * change of DTR is written to $MODEM_SHIM_LOG as "<microseconds> <level>",
 * the CLOCK_MONOTONIC time at which the program asked for it and the new
 * level. Both keyers are measured at the same point: the call that would key
 * a real serial line. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int lines = 0;
static int log_fd = -2;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static void note_dtr(int before, int after) {
  if (((before ^ after) & TIOCM_DTR) == 0) return;
  if (log_fd == -2) {
    const char* path = getenv("MODEM_SHIM_LOG");
    log_fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }
  if (log_fd < 0) return;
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
