// The sidetone's delay at a key-down, from the gate as the tick sets it to the
// moment the device plays the key-down's first sample, and the device's own
// part of it (what is queued ahead of that sample): on ALSA's null device and
// on the default device where the machine has a sound card, with the paddle's
// sizing live and the keyboard's from the queue (a fixed delay by design),
// while keying, after a rest and (the paddle's) with every core busy. Sleeps but in that phase; each phase lasts at most
// BENCH_SECONDS, and 5 s at the most.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/sound/alsa_speaker.h"

namespace {

using platform::host::AlsaSpeaker;
using platform::host::SidetoneSizing;

void Row(const std::string& name, const std::string& value, const std::string& target) {
  std::printf("| %-46s | %-34s | %-12s |\n", name.c_str(), value.c_str(), target.c_str());
}

std::int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntil(std::int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

// p50 / p99 / max.
std::string Percentiles(std::vector<double> ms) {
  if (ms.empty()) return "no key-down heard";
  std::sort(ms.begin(), ms.end());
  auto pick = [&](double p) { return ms[static_cast<std::size_t>(p / 100 * (ms.size() - 1) + 0.5)]; };
  char text[96];
  std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f ms of %zu", pick(50), pick(99), ms.back(), ms.size());
  return text;
}

struct Delays {
  std::vector<double> device_ms, gate_ms;  // queued ahead of the first sample; gate to its playing
};

// Key-downs of random length and spacing as a paddle keys them (marks and
// gaps of 15..80 ms), for Seconds; or, with Rest, a few after a silence long
// enough for the thread to let the device go.
bool KeyDowns(AlsaSpeaker& speaker, double seconds, bool rest, Delays& out) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int64_t> spell_ns(15'000'000, 80'000'000);
  const std::int64_t rest_ns = (AlsaSpeaker::kIdleHoldMs + 200) * std::int64_t{1'000'000};
  const std::int64_t end = NowNs() + static_cast<std::int64_t>(seconds * 1e9);
  std::int64_t at = NowNs() + (rest ? rest_ns : 100'000'000);
  for (int keys = 0; rest ? keys < 4 : at < end; ++keys) {
    SleepUntil(at);
    const std::uint64_t count = speaker.LastOnset().count;
    const std::int64_t gate_ns = NowNs();
    speaker.SetTone(true, 600);
    while (speaker.LastOnset().count == count && NowNs() < gate_ns + 1'000'000'000) {
      timespec poll{0, 50'000};
      nanosleep(&poll, nullptr);
    }
    AlsaSpeaker::Onset onset = speaker.LastOnset();
    if (onset.count == count) return false;  // the device plays nothing
    out.device_ms.push_back((onset.plays_ns - onset.written_ns) / 1e6);
    out.gate_ms.push_back((onset.plays_ns - gate_ns) / 1e6);
    SleepUntil(gate_ns + spell_ns(random));
    speaker.SetTone(false, 600);
    at = NowNs() + (rest ? rest_ns : spell_ns(random) + static_cast<std::int64_t>(AlsaSpeaker::kRampMs * 1e6));
  }
  return true;
}

bool HasSoundCard() {
  std::ifstream cards("/proc/asound/cards");
  std::string text((std::istreambuf_iterator<char>(cards)), std::istreambuf_iterator<char>());
  return !text.empty() && text.find("no soundcards") == std::string::npos;
}

// Every core kept busy while it lives, at normal priority.
class BusyCores {
 public:
  BusyCores() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyCores() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

int main() {
  double seconds = 20;
  if (const char* env = std::getenv("ZELTRIX_BENCH_SECONDS")) seconds = std::max(1.0, std::atof(env));
  const double phase_s = std::min(seconds, 5.0);  // enough key-downs for a p99
  // The paddle's stream live, as while it keys; the keyboard's from the queue,
  // heard its fixed delay after each gate.
  struct Sizing {
    const char* name;
    SidetoneSizing sizing;
    bool live;
    const char* target;
  } sizings[] = {{"paddle, live", platform::host::kPaddleSidetone, true, "< 5 ms"},
                 {"keyboard, queue", platform::host::kKeyboardSidetone, false, "100 ms"}};
  const bool card = HasSoundCard();
  for (const char* device : {"null", "default"}) {
    if (std::string(device) == "default" && !card) {
      Row("sidetone, default device", "no sound card here", "-");
      continue;
    }
    for (const Sizing& s : sizings) {
      AlsaSpeaker speaker(s.sizing);
      const std::string label = std::string(s.name) + ", " + device;
      if (!speaker.Open(device)) {
        Row("sidetone, " + label, "cannot open the device", "-");
        continue;
      }
      speaker.SetLive(s.live);
      speaker.Start();
      Delays keying, rested, loaded;
      bool heard = KeyDowns(speaker, phase_s, false, keying) && KeyDowns(speaker, 0, true, rested);
      if (heard && s.sizing.ask_real_time) {
        BusyCores busy;
        heard = KeyDowns(speaker, phase_s, false, loaded);
      }
      speaker.Stop();
      speaker.Close();
      if (!heard) {
        Row("sidetone, " + label, "the device played nothing", "-");
        continue;
      }
      char stream[96];
      std::snprintf(stream, sizeof stream, "%u/%u frames at %u Hz, %s", speaker.PeriodFrames(),
                    speaker.BufferFrames(), speaker.RateHz(), speaker.Grant().policy.c_str());
      Row("sidetone stream (period/buffer), " + label, stream, "-");
      Row("sidetone device delay at key-down, " + label, Percentiles(keying.device_ms), "-");
      Row("sidetone gate to sound, " + label, Percentiles(keying.gate_ms), s.target);
      Row("sidetone gate to sound after a rest, " + label, Percentiles(rested.gate_ms), s.target);
      if (!loaded.gate_ms.empty()) Row("sidetone gate to sound, cores busy, " + label, Percentiles(loaded.gate_ms), s.target);
    }
  }
  return 0;
}
