// The audio receive lines: character error rate after the lock against the
// SNR at 20 and 30 WPM (generated WAV files through the whole receiver; "-"
// where it never locked), the
// tone detector's delay from a tone's edge to the level, and the CPU of the
// capture thread at 8 and 48 kHz. Single-threaded, a few seconds each part.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cwgen/cw_signal.h"
#include "platform/host/sound/audio_line.h"
#include "platform/lines/line_sources.h"
#include "platform/lines/tone_detector.h"
#include "rx/morse_keying.h"
#include "rx/station_reception.h"

namespace {

const char* const kText =
    "CQ CQ DE K9QQ K9QQ K DL1ABC DE K9QQ GM UR RST 579 579 = NAME JOHN QTH YORK = HW? <KN> "
    "R R TNX FER 599 = NAME HANS QTH BERLIN = RIG IC7300 PWR 100W ANT DIPOLE WX SUNNY 20C 73 TU <SK>";

void Row(const std::string& name, const std::string& value, const std::string& target) {
  std::printf("| %-46s | %-34s | %-12s |\n", name.c_str(), value.c_str(), target.c_str());
}

std::string Squeezed(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

constexpr int kRunsPerCell = 4;  // noise seeds; the errors of all over the characters of all

std::string Cer(double wpm, double snr_db, double tone_hz, const std::string& path) {
  std::vector<cwgen::KeyEdge> edges;
  cwgen::KeyText(kText, wpm, 0, 0.5, 3, edges);
  std::size_t edits = 0, characters = 0;
  int unlocked = 0;
  for (int run = 0; run < kRunsPerCell; ++run) {
    cwgen::SignalOptions o;
    o.snr_db = snr_db;
    o.seed = static_cast<std::uint32_t>(1000 * run + wpm * 10 + snr_db + 50);
    std::string error;
    if (!cwgen::WriteWav(path, cwgen::Render(edges, o), o.rate_hz, cwgen::SampleFormat::kPcm16, false, error))
      return error;
    auto line = platform::MakeWavLine({path, tone_hz, platform::kMsrCts, platform::LineClock::kTick}, error);
    if (!line) return error;
    rx_test::Reception r = rx_test::Receive(*line, edges.back().seconds + 1.5, tone_hz == 0 ? 2.5 : 0);
    if (r.lock_tick == 0) {
      ++unlocked;
      continue;
    }
    edits += cwgen::WrongCharacters(rx_test::DecodedView(kText), r.text_after_lock);
    characters += std::max<std::size_t>(Squeezed(r.text_after_lock).size(), 1);
  }
  if (unlocked == kRunsPerCell) return "-";
  char out[32];
  std::snprintf(out, sizeof out, "%.1f", 100.0 * static_cast<double>(edits) / static_cast<double>(characters));
  return out;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(std::lround(p * static_cast<double>(v.size() - 1))))];
}

// From each edge of the keying to the change of the level that follows it.
void Delay(double rate_hz, double snr_db) {
  std::vector<cwgen::KeyEdge> edges;
  cwgen::KeyText("PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS", 25, 20, 0.5, 5, edges);
  cwgen::SignalOptions o;
  o.rate_hz = rate_hz;
  o.snr_db = snr_db;
  std::vector<float> samples = cwgen::Render(edges, o);
  platform::ToneDetector detector(rate_hz, 600);
  std::vector<double> changes;  // times of the level's changes; on and off alternate from off
  bool last = false;
  detector.Feed(samples.data(), samples.size(), [&](bool mark) {
    if (mark != last) changes.push_back(static_cast<double>(detector.Steps()) / detector.StepRateHz());
    last = mark;
  });
  std::vector<double> delays;
  std::size_t next = 0, missed = 0;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const double limit = edges[e].seconds + 0.2;  // the delay may be longer than the next element
    while (next < changes.size() && changes[next] < edges[e].seconds) ++next;
    // The change must go the edge's way: even positions are rises.
    while (next < changes.size() && (next % 2 == 0) != edges[e].mark && changes[next] < limit) ++next;
    if (next < changes.size() && changes[next] < limit)
      delays.push_back(1000 * (changes[next++] - edges[e].seconds));
    else
      ++missed;
  }
  char name[64], value[64];
  std::snprintf(name, sizeof name, "detector delay edge->level, %.0f kHz, %s", rate_hz / 1000,
                snr_db >= 1000 ? "clean" : ("+" + std::to_string(static_cast<int>(snr_db)) + " dB").c_str());
  std::snprintf(value, sizeof value, "%.1f / %.1f ms med/p99 (%zu lost)", Percentile(delays, 0.5), Percentile(delays, 0.99),
                missed);
  Row(name, value, "-");
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The capture thread on a device that plays a file in, held to the clock as
// a sound card would hold it.
void CaptureCpu(unsigned rate_hz, double seconds, const std::string& raw) {
  std::vector<cwgen::KeyEdge> edges;
  cwgen::KeyText("PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS", 20, 0, 0.2, 5, edges);
  cwgen::SignalOptions o;
  o.rate_hz = rate_hz;
  o.snr_db = 10;
  std::vector<float> samples = cwgen::Render(edges, o);
  {
    std::ofstream out(raw, std::ios::binary);
    for (float s : samples) {
      auto v = static_cast<std::int16_t>(std::lround(s * 32767));
      out.put(static_cast<char>(v & 0xFF)).put(static_cast<char>((v >> 8) & 0xFF));
    }
  }
  std::string config = "pcm.receiver { type file slave.pcm { type null } file \"/dev/null\" infile \"" + raw +
                       "\" format raw }";
  platform::host::AudioLine line("receiver", 0, platform::kMsrCts, config, rate_hz);
  const double c0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  line.Start();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  line.Stop();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  char name[64], value[64];
  std::snprintf(name, sizeof name, "CPU, audio capture and detector, %u kHz", rate_hz / 1000);
  std::snprintf(value, sizeof value, "%.2f %% of a core (%.1f s heard)", 100 * (CpuSeconds() - c0) / wall,
                static_cast<double>(line.FramesRead()) / rate_hz);
  Row(name, value, "< 1 % w/ stn");
}

}  // namespace

int main() {
  char dir[] = "/tmp/bench_audio_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string wav = std::string(dir) + "/signal.wav", raw = std::string(dir) + "/capture.raw";
  for (double wpm : {20.0, 30.0}) {
    for (double tone : {600.0, 0.0}) {
      std::string value;
      for (double snr : {-3.0, 0.0, 3.0, 6.0, 10.0, 20.0}) value += (value.empty() ? "" : " ") + Cer(wpm, snr, tone, wav);
      char name[80];
      std::snprintf(name, sizeof name, "CER %%, %.0f WPM, tone %s, -3/0/3/6/10/20 dB", wpm, tone ? "600" : "auto");
      Row(name, value, "0 from +6 dB");
    }
  }
  for (double rate : {8000.0, 48000.0})
    for (double snr : {1000.0, 10.0}) Delay(rate, snr);
  double seconds = 5;
  if (const char* env = std::getenv("ZELTRIX_BENCH_SECONDS")) seconds = std::min(seconds, std::max(1.0, std::atof(env)));
  for (unsigned rate : {8000u, 48000u}) CaptureCpu(rate, seconds, raw);
  unlink(wav.c_str());
  unlink(raw.c_str());
  rmdir(dir);
  return 0;
}
