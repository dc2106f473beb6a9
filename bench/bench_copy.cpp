// Copy after the lock against the SNR, scored as a user would score a
// recording: `zeltrix --decode FILE` over generated WAV files (light, even
// and heavy senders, the rise and fall inside the element) with white noise added to a
// given SNR in 500 Hz, and over recordings made wholly by other programs:
// keyed by Debian's ebook2cw (its default 50-sample ramps inside the element),
// faded and with white noise added by sox, beside an ideal detector that
// knows the sender's timing. Four noise seeds a cell; also when the first
// text comes, and what the noise alone prints. Single-threaded, some 30 s.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cwgen/cw_signal.h"
#include "ideal_copy.h"

namespace {

const char* const kText =
    "CQ CQ DE K9QQ K9QQ K DL1ABC DE K9QQ GM UR RST 579 579 = NAME JOHN QTH YORK = HW? <KN> "
    "R R TNX FER 599 = NAME HANS QTH BERLIN = RIG IC7300 PWR 100W ANT DIPOLE WX SUNNY 20C 73 TU <SK>";
constexpr double kRateHz = 8000;
constexpr int kSeeds = 4;
const double kSnrs[] = {-3, 0, 3, 6, 10};

void Row(const std::string& name, const std::string& value, const std::string& target) {
  std::printf("| %-46s | %-34s | %-12s |\n", name.c_str(), value.c_str(), target.c_str());
}

// What the station decodes, as the screen would show it: the text of the
// TEXT window rows that --decode prints, without their times; Tone, where
// not empty, for --tone. Printed: the lines as printed.
std::string Decode(const std::string& program, const std::string& file, const char* tone = nullptr,
                   std::string* printed = nullptr) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (tone)
      execl(program.c_str(), program.c_str(), "--decode", file.c_str(), "--tone", tone, static_cast<char*>(nullptr));
    else
      execl(program.c_str(), program.c_str(), "--decode", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (printed) *printed = out;
  std::string text;  // each line is "mm:ss " and a row; a row may end inside a word
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    if (end - at > 6) text += out.substr(at + 6, end - at - 6);
    at = end + 1;
  }
  return text;
}

// The sent text as the TEXT window shows it: procedural signs as their
// letters, word gaps as blanks (which the scoring leaves out anyway).
std::string Squeezed(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '<' && c != '>') out += c;
  return out;
}

struct Score {
  std::size_t edits = 0, characters = 0;
  int silent = 0;  // runs that decoded nothing
  // From the first word gap on: the character under way at the lock is
  // not copy (the station may lock in the middle of it).
  void Add(std::string got) {
    const std::size_t start = got.find_first_not_of(' '), gap = got.find(' ', start == std::string::npos ? 0 : start);
    got = gap == std::string::npos ? std::string() : got.substr(gap);
    if (Squeezed(got).empty()) {
      ++silent;
      return;
    }
    edits += cwgen::WrongCharacters(Squeezed(kText), got);
    characters += Squeezed(got).size();
  }
  // "-" where a seed's run printed nothing: a copy of the others alone would flatter it.
  std::string Text() const {
    if (characters == 0 || silent > 0) return "-";
    char out[32];
    std::snprintf(out, sizeof out, "%.1f", 100.0 * static_cast<double>(edits) / static_cast<double>(characters));
    return out;
  }
};

// White noise to the SNR in 500 Hz against a tone whose peak is the samples'
// largest, everything scaled to leave room for the noise's peaks.
std::vector<float> WithNoise(const std::vector<float>& clean, double snr_db, std::uint32_t seed) {
  float peak = 0;
  for (float s : clean) peak = std::max(peak, std::fabs(s));
  const double sigma = std::sqrt(kRateHz / (2000 * std::pow(10, snr_db / 10)));  // per unit of tone peak
  const double scale = 0.9 / (1 + 4 * sigma) / std::max(peak, 1e-6f);
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0, 1);
  std::vector<float> out(clean.size());
  for (std::size_t i = 0; i < clean.size(); ++i)
    out[i] = static_cast<float>(std::clamp(scale * (clean[i] + peak * sigma * gauss(random)), -1.0, 1.0));
  return out;
}

bool ReadWav(const std::string& path, std::vector<float>& samples) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return false;
  std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  samples.resize(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = frames[i * static_cast<std::size_t>(info.channels)];
  return info.samplerate == static_cast<int>(kRateHz);
}

bool Run(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

// Keyed by ebook2cw at Wpm, as a WAV at the working rate; empty without it.
std::vector<float> Ebook2cw(const std::string& dir, double wpm) {
  const std::string text = dir + "/text.txt", wav = dir + "/eb.wav";
  if (FILE* f = std::fopen(text.c_str(), "w")) {
    std::fprintf(f, "%s\n", kText);  // a word is keyed when a blank or a line end follows it
    std::fclose(f);
  }
  // ebook2cw keeps a configuration in $HOME: a home of its own.
  std::vector<float> samples;
  if (!Run("cd " + dir + " && rm -f eb0000.ogg && HOME=" + dir + " ebook2cw -O -w " + std::to_string(static_cast<int>(wpm)) +
           " -s 8000 -f 600 -o eb text.txt && sox -R eb0000.ogg -r 8000 -c 1 -e floating-point -b 32 eb.wav") ||
      !ReadWav(wav, samples))
    samples.clear();
  return samples;
}

// sox's own recordings from the one ebook2cw made (eb.wav): faded by a
// tremolo of Fade_db at 0.2 Hz (or not), and with sox's white noise added at
// Snr_db in 500 Hz against the tone at its strongest. Seed picks the stretch
// of a long noise recording. Out: the file, the signal before the noise and
// its gain in the file; false where sox failed.
struct SoxOut {
  std::string path;
  std::vector<float> signal;
  double gain = 0;
};
bool SoxRecording(const std::string& dir, std::size_t frames, double snr_db, double fade_db, int seed, SoxOut& out) {
  const double seconds = static_cast<double>(frames) / kRateHz;
  const std::string noise = dir + "/noise.wav", faded = dir + "/faded.wav";
  std::vector<float> n;
  if (!ReadWav(noise, n) || n.size() < static_cast<std::size_t>(kSeeds) * frames) {
    if (!Run("sox -R -n -r 8000 -c 1 -e floating-point -b 32 " + noise + " synth " + std::to_string(kSeeds * seconds + 1) + " whitenoise") ||
        !ReadWav(noise, n))
      return false;
  }
  double noise_power = 0;
  for (std::size_t i = 0; i < frames; ++i) noise_power += static_cast<double>(n[i]) * n[i] / static_cast<double>(frames);
  const std::string signal = fade_db > 0 ? faded : dir + "/eb.wav";
  // The tremolo's depth in percent: the least gain a part of the most.
  if (fade_db > 0 && !Run("sox -R " + dir + "/eb.wav " + faded + " tremolo 0.2 " + std::to_string(100 * (1 - std::pow(10, -fade_db / 20)))))
    return false;
  std::vector<float>& s = out.signal;
  if (!ReadWav(signal, s)) return false;
  float peak = 0;
  for (float x : s) peak = std::max(peak, std::fabs(x));
  if (peak == 0) peak = 0.5f;  // the noise alone: as against a tone at half of full scale
  const double sigma = std::sqrt(kRateHz / (2000 * std::pow(10, snr_db / 10)));  // per unit of tone peak
  const double scale = 0.9 / (1 + 4 * sigma) / peak;
  char volumes[200];
  std::snprintf(volumes, sizeof volumes, "-v %.9f %s -v %.9f", scale, signal.c_str(), scale * peak * sigma / std::sqrt(noise_power));
  out.path = dir + "/sox.wav";
  out.gain = scale;
  return Run("sox -R -m " + std::string(volumes) + " \"|sox " + noise + " -p trim " + std::to_string(seed * seconds) + " " +
             std::to_string(seconds) + "\" -r 8000 -c 1 -b 16 " + out.path);
}

// The second of the recording the first line printed begins at; -1 for none.
int FirstTextSeconds(const std::string& printed) {
  int minutes = 0, seconds = 0;
  return std::sscanf(printed.c_str(), "%d:%d", &minutes, &seconds) == 2 ? 60 * minutes + seconds : -1;
}

}  // namespace

int main(int, char** argv) {
  const std::string program = std::filesystem::path(argv[0]).parent_path() / "zeltrix";
  char pattern[] = "/tmp/zeltrix-bench-copy-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string file = dir + "/copy.wav";
  std::string error;
  auto cells = [&](const std::vector<float>& clean, const char* name, const char* target, const std::vector<double>& snrs,
                   const char* tone) {
    std::string value;
    for (double snr : snrs) {
      Score score;
      for (int seed = 0; seed < kSeeds; ++seed) {
        if (!cwgen::WriteWav(file, WithNoise(clean, snr, static_cast<std::uint32_t>(100 * seed + 7)), kRateHz,
                             cwgen::SampleFormat::kPcm16, false, error))
          return Row(name, error, target);
        score.Add(Decode(program, file, tone));
      }
      value += (value.empty() ? "" : " ") + score.Text();
    }
    Row(name, value, target);
  };

  // Senders as they are on the air: light, even and heavy, the rise and fall inside the element.
  for (double wpm : {20.0, 30.0}) {
    for (double weight : {-25.0, 0.0, 25.0}) {
      std::vector<cwgen::KeyEdge> edges;
      cwgen::KeyText(kText, wpm, 0, 0.5, 3, edges, weight);
      cwgen::SignalOptions o;
      o.rise_ms = 6;
      o.ramp = cwgen::Ramp::kInside;
      char name[80];
      std::snprintf(name, sizeof name, "CER %%, %.0f WPM, weight %+.0f %%, -3/0/3/6/10 dB", wpm, weight);
      cells(cwgen::Render(edges, o), name, wpm == 20 ? "1 @3, 10 @0" : "1 @6, 5 @3", {-3, 0, 3, 6, 10}, nullptr);
    }
  }
  // Made by other programs: ebook2cw's keying, sox's fading and noise; beside
  // each the ideal detector that knows the sender's timing.
  const std::string sent = Squeezed(kText);
  for (double wpm : {20.0, 30.0}) {
    char name[80];
    std::snprintf(name, sizeof name, "CER %%, %.0f WPM, ebook2cw, sox noise, -3/0/3/6/10 dB", wpm);
    const std::vector<float> clean = Ebook2cw(dir, wpm);
    if (clean.empty()) {
      Row(name, "ebook2cw or sox not installed", "-");
      continue;
    }
    // Station and ideal over four noise seeds at an SNR, faded or not; the first texts' seconds.
    auto measure = [&](double snr, double fade_db, std::string& station, std::string& ideal, std::string* first) {
      Score score;
      std::size_t ideal_wrong = 0;
      SoxOut sox;
      for (int seed = 0; seed < kSeeds; ++seed) {
        std::vector<float> noisy;
        if (!SoxRecording(dir, clean.size(), snr, fade_db, seed, sox) || !ReadWav(sox.path, noisy)) return false;
        std::string printed;
        score.Add(Decode(program, sox.path, nullptr, &printed));
        if (first) *first += (first->empty() ? "" : " ") + std::to_string(FirstTextSeconds(printed));
        ideal_wrong += cwgen::WrongCharactersOfWhole(sent, bench::IdealCopy(sox.signal, noisy, sox.gain, kRateHz, 600, wpm));
      }
      station = score.Text();
      char text[32];
      std::snprintf(text, sizeof text, "%.1f", 100.0 * static_cast<double>(ideal_wrong) / static_cast<double>(kSeeds * sent.size()));
      ideal = text;
      return true;
    };
    std::string station, ideal, first[2], stations, ideals;
    for (double snr : kSnrs) {
      if (!measure(snr, 0, station, ideal, snr == 0 ? &first[0] : snr == -3 ? &first[1] : nullptr)) {
        Row(name, "sox failed", "-");
        return 1;
      }
      stations += (stations.empty() ? "" : " ") + station;
      ideals += (ideals.empty() ? "" : " ") + ideal;
    }
    Row(name, stations, wpm == 20 ? "25 @-3" : "-");
    std::snprintf(name, sizeof name, "  ideal detector (knows the timing)");
    Row(name, ideals, "-");
    std::snprintf(name, sizeof name, "first text, s, %.0f WPM, ebook2cw, 0 / -3 dB", wpm);
    Row(name, first[0] + " / " + first[1], "<= 5 @0");
    if (!measure(10, 12, station, ideal, nullptr)) return 1;
    std::snprintf(name, sizeof name, "CER %%, %.0f WPM, ebook2cw, fades 12 dB 0.2 Hz, +10 dB", wpm);
    Row(name, station + " (ideal " + ideal + ")", wpm == 20 ? "<= 6" : "<= 10");
  }
  // The noise alone, a minute of it four times over: nothing is printed.
  {
    std::size_t printed = 0;
    SoxOut sox;
    const std::vector<float> silence(static_cast<std::size_t>(60 * kRateHz), 0.0f);
    for (int seed = 0; seed < kSeeds; ++seed) {
      if (!cwgen::WriteWav(dir + "/eb.wav", silence, kRateHz, cwgen::SampleFormat::kFloat, false, error) ||
          !SoxRecording(dir, silence.size(), 0, 0, seed, sox))
        break;
      printed += Squeezed(Decode(program, sox.path)).size();
    }
    Row("characters printed, sox noise alone, 4 x 60 s", std::to_string(printed), "0");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
