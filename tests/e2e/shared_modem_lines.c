/* Preloaded into the station: gives the pseudo terminal $MODEM_LINES_DEVICE
 * modem lines, kept in the file $MODEM_LINES_FILE mapped MAP_SHARED, so that
 * the station, the processes it forks and the test see one set of lines. Each
 * change is logged there with its CLOCK_MONOTONIC microseconds and the pid
 * that made it. Lock-free and async-signal-safe: a forked child of a process
 * with threads runs it too.
 *
 * File layout (native byte order): int32 lines, uint32 count, 8 bytes unused,
 * then records of int64 microseconds, int32 pid, int32 lines after the change.
 * A record whose pid is still 0 is being written. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define RECORDS 4096

struct record {
  int64_t us;
  _Atomic int32_t pid;
  int32_t lines;
};

struct shared {
  _Atomic int32_t lines;
  _Atomic uint32_t count;
  int64_t unused;
  struct record records[RECORDS];
};

static int (*real_ioctl)(int, unsigned long, ...);
static struct shared* lines_file;
static dev_t device;

__attribute__((constructor)) static void setup(void) {
  real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  const char* path = getenv("MODEM_LINES_FILE");
  const char* name = getenv("MODEM_LINES_DEVICE");
  struct stat st;
  if (!path || !name || stat(name, &st) != 0) return;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* map = mmap(NULL, sizeof(struct shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return;
  lines_file = map;
  device = st.st_rdev;
}

static int is_device(int fd) {
  struct stat st;
  return lines_file && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}

static void note(int after) {
  uint32_t i = atomic_fetch_add(&lines_file->count, 1);
  if (i >= RECORDS) return;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  lines_file->records[i].us = (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
  lines_file->records[i].lines = after;
  atomic_store(&lines_file->records[i].pid, (int32_t)getpid());
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC)
    return real_ioctl(fd, request, arg);
  if (!is_device(fd)) return real_ioctl(fd, request, arg);
  if (request == TIOCMGET) {
    *(int*)arg = atomic_load(&lines_file->lines);
    return 0;
  }
  int bits = *(int*)arg & (TIOCM_DTR | TIOCM_RTS);
  int32_t before = atomic_load(&lines_file->lines), after;
  do {
    after = request == TIOCMSET ? bits : request == TIOCMBIS ? (before | bits) : (before & ~bits);
  } while (!atomic_compare_exchange_weak(&lines_file->lines, &before, after));
  if (after != before) note(after);
  return 0;
}
