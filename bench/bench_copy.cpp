// Copy after the lock against the SNR, scored as a user would score a
// recording: `zeltrix --decode FILE` over generated WAV files (light, even and
// heavy senders, the rise and fall inside the element) and over recordings
// made by Debian's ebook2cw (a generator this project did not write, its
// default 50-sample ramps inside the element), with white noise added to a
// given SNR in 500 Hz. Four noise seeds a cell; single-threaded, a few
// seconds in all.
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
// TEXT window rows that --decode prints, without their times.
std::string Decode(const std::string& program, const std::string& file) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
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
  std::string Text() const {
    if (characters == 0) return "-";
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

// Keyed by ebook2cw at Wpm, as a WAV at the working rate; empty without it.
std::vector<float> Ebook2cw(const std::string& dir, double wpm) {
  const std::string text = dir + "/text.txt", ogg = dir + "/eb", wav = dir + "/eb.wav";
  if (FILE* f = std::fopen(text.c_str(), "w")) {
    std::fprintf(f, "%s\n", kText);  // a word is keyed when a blank or a line end follows it
    std::fclose(f);
  }
  // ebook2cw keeps a configuration in $HOME: a home of its own.
  const std::string command = "cd " + dir + " && HOME=" + dir + " ebook2cw -O -w " + std::to_string(static_cast<int>(wpm)) +
                              " -s 8000 -f 600 -o eb text.txt >/dev/null 2>&1 && sox eb0000.ogg -r 8000 -c 1 eb.wav 2>/dev/null";
  std::vector<float> samples;
  if (std::system(command.c_str()) != 0 || !ReadWav(wav, samples)) samples.clear();
  return samples;
}

}  // namespace

int main(int, char** argv) {
  const std::string program = std::filesystem::path(argv[0]).parent_path() / "zeltrix";
  char pattern[] = "/tmp/zeltrix-bench-copy-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string file = dir + "/copy.wav";
  std::string error;
  auto cells = [&](const std::vector<float>& clean, const char* name, const char* target) {
    std::string value;
    for (double snr : kSnrs) {
      Score score;
      for (int seed = 0; seed < kSeeds; ++seed) {
        if (!cwgen::WriteWav(file, WithNoise(clean, snr, static_cast<std::uint32_t>(100 * seed + 7)), kRateHz,
                             cwgen::SampleFormat::kPcm16, false, error))
          return Row(name, error, target);
        score.Add(Decode(program, file));
      }
      value += (value.empty() ? "" : " ") + score.Text();
    }
    Row(name, value, target);
  };

  for (double wpm : {20.0, 30.0}) {
    for (double weight : {-25.0, 0.0, 25.0}) {
      std::vector<cwgen::KeyEdge> edges;
      cwgen::KeyText(kText, wpm, 0, 0.5, 3, edges, weight);
      cwgen::SignalOptions o;
      o.rise_ms = 6;
      o.ramp = cwgen::Ramp::kInside;
      char name[80];
      std::snprintf(name, sizeof name, "CER %%, %.0f WPM, weight %+.0f %%, -3/0/3/6/10 dB", wpm, weight);
      cells(cwgen::Render(edges, o), name, wpm == 20 ? "1 @3, 10 @0" : "1 @6, 5 @3");
    }
  }
  for (double wpm : {20.0, 30.0}) {
    char name[80];
    std::snprintf(name, sizeof name, "CER %%, %.0f WPM, ebook2cw, -3/0/3/6/10 dB", wpm);
    std::vector<float> clean = Ebook2cw(dir, wpm);
    if (clean.empty())
      Row(name, "ebook2cw or sox not installed", "-");
    else
      cells(clean, name, wpm == 20 ? "1 @3, 10 @0" : "1 @6, 5 @3");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
