/* Reference keying: the Debian libcw generator sends "PARIS " a given number of
   times at the speed setting whose PARIS word rate comes closest to a given
   effective speed, under the same real-time policy and priority as the
   station's timer thread, and prints its timing parameters and every edge of
   its keying callback; bench/station_run.py measures these edges exactly as it
   measures the station's record log. Built and run by tools/run-bench where
   libcw-dev is installed; not part of the station.
   Usage: libcw_keying EFFECTIVE_WPM WORDS PRIORITY */
#include <libcw.h>
#include <math.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define MAX_EDGES 65536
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

int main(int argc, char **argv) {
  double target_wpm = argc > 1 ? atof(argv[1]) : 24;
  int words = argc > 2 ? atoi(argv[2]) : 10;
  int priority = argc > 3 ? atoi(argv[3]) : 60;
  /* The generator's thread inherits the policy of the thread that creates it. */
  struct sched_param param = {.sched_priority = priority};
  int real_time = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
  if (cw_generator_new(CW_AUDIO_NULL, NULL) != CW_SUCCESS) {
    puts("# unavailable");
    return 0;
  }
  /* PARIS: 10 dots, 4 dashes, 9 gaps inside characters, 4 between them, and
     the blank, a character of its own (word delay and character end). */
  int wpm = 0, min_speed, max_speed;
  double best = 1e9;
  cw_get_speed_limits(&min_speed, &max_speed);
  int dot, dash, eoe, eoc, eow, additional, adjustment;
  for (int speed = min_speed; speed <= max_speed; ++speed) {
    cw_set_send_speed(speed);
    cw_get_send_parameters(&dot, &dash, &eoe, &eoc, &eow, &additional, &adjustment);
    double word_us = 10.0 * dot + 4.0 * dash + 9.0 * eoe + 4.0 * (eoe + eoc) + eoe + 2.0 * eoc + eow;
    double off = fabs(60e6 / word_us - target_wpm);
    if (off < best) best = off, wpm = speed;
  }
  cw_set_send_speed(wpm);
  cw_get_send_parameters(&dot, &dash, &eoe, &eoc, &eow, &additional, &adjustment);
  cw_register_keying_callback(keying, NULL);
  cw_generator_start();
  /* Topped up before it runs low, so that the queue never runs dry between words. */
  for (int w = 0; w < words; ++w) {
    cw_wait_for_tone_queue_critical(200);
    cw_send_string("PARIS ");
  }
  cw_wait_for_tone_queue();
  cw_generator_stop();
  cw_generator_delete();
  printf("# %d %d %d %d %d %d %s\n", dot, dash, eoe, eoc, eow, wpm, real_time ? "rt" : "no-rt");
  for (int i = 0; i < edge_count; ++i) printf("%d %.0f\n", edge_levels[i], edges_us[i]);
  return 0;
}
