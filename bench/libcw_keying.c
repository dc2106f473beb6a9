/* Reference figures: keying accuracy of the Debian libcw generator at 25 WPM,
   from its keying callback against the ideal PARIS schedule. Built and run by
   tools/run-bench where libcw-dev is installed; not part of the station. */
#include <libcw.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_EDGES 4096
static double edges_us[MAX_EDGES];
static int edge_levels[MAX_EDGES];
static int edge_count;

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static void keying(void *arg, int state) {
  (void)arg;
  if (edge_count < MAX_EDGES && (edge_count == 0 || edge_levels[edge_count - 1] != state)) {
    edges_us[edge_count] = now_us();
    edge_levels[edge_count++] = state;
  }
}

static int cmp(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

int main(void) {
  const char *text = "PARIS PARIS PARIS PARIS PARIS ";
  const char *marks[] = {".--.", ".-", ".-.", "..", "..."}; /* P A R I S */
  const double dot = 1.2e6 / 25;
  if (cw_generator_new(CW_AUDIO_NULL, NULL) != CW_SUCCESS) {
    puts("| libcw generator, 25 WPM (median/p99/max)        | not available                      | -            |");
    return 0;
  }
  cw_set_send_speed(25);
  cw_register_keying_callback(keying, NULL);
  cw_generator_start();
  cw_send_string(text);
  cw_wait_for_tone_queue();
  cw_generator_stop();
  cw_generator_delete();

  /* The ideal edges of the same text, from the first key-down. */
  double ideal[MAX_EDGES];
  int n = 0;
  double t = 0;
  for (int w = 0; w < 5; ++w) {
    for (int c = 0; c < 5; ++c) {
      for (const char *m = marks[c]; *m; ++m) {
        ideal[n++] = t;
        t += dot * (*m == '.' ? 1 : 3);
        ideal[n++] = t;
        t += dot;
      }
      t += 2 * dot;
    }
    t += 4 * dot;
  }
  int count = edge_count < n ? edge_count : n;
  if (getenv("LIBCW_EDGES"))
    for (int i = 1; i < 30 && i < edge_count; ++i)
      fprintf(stderr, "%d %.0f ideal %.0f\n", edge_levels[i - 1], edges_us[i] - edges_us[i - 1], ideal[i] - ideal[i - 1]);
  double errors[MAX_EDGES];
  /* Element and gap lengths; libcw stretches the word space beyond 7 dots, so
     those are left out. */
  int m = 0;
  for (int i = 1; i < count; ++i) {
    double want = ideal[i] - ideal[i - 1];
    if (want > 6 * dot) continue;
    errors[m++] = fabs(edges_us[i] - edges_us[i - 1] - want);
  }
  count = m;
  qsort(errors, count, sizeof errors[0], cmp);
  char value[96];
  snprintf(value, sizeof value, "%.0f / %.0f / %.0f us (%d lengths)", errors[count / 2],
           errors[(int)(0.99 * (count - 1) + 0.5)], errors[count - 1], count);
  printf("| %-46s | %-34s | %-12s |\n", "libcw 25 WPM element length error (med/p99/max)", value, "-");
  return 0;
}
