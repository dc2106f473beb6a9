// zeltrix --decode speed: seconds of audio decoded per second of CPU, for
// generated recordings at 8 and 48 kHz, the command run as a user runs it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cwgen/cw_signal.h"

namespace {

void Row(const std::string& name, const std::string& value, const std::string& target) {
  std::printf("| %-46s | %-34s | %-12s |\n", name.c_str(), value.c_str(), target.c_str());
}

// CPU seconds (user and system) of one run of the command, or -1.
double CpuOfRun(const std::string& program, const std::string& file) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(program.c_str(), program.c_str(), "--decode", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

int main(int, char** argv) {
  const std::string program = std::filesystem::path(argv[0]).parent_path() / "zeltrix";
  char pattern[] = "/tmp/zeltrix-bench-decode-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  // A contact repeated to some three minutes at 20 WPM, in noise at +6 dB.
  std::string text;
  for (int i = 0; i < 4; ++i) text += "CQ CQ DE K9QQ K9QQ K = UR RST 599 599 NAME JOHN QTH YORK HW? <KN> ";
  std::vector<cwgen::KeyEdge> edges;
  cwgen::KeyText(text, 20, 5, 1.0, 1, edges);
  for (double rate_hz : {8000.0, 48000.0}) {
    cwgen::SignalOptions o;
    o.rate_hz = rate_hz;
    o.snr_db = 6;
    std::vector<float> samples = cwgen::Render(edges, o);
    const double audio_s = static_cast<double>(samples.size()) / rate_hz;
    std::string error, file = dir + "/decode.wav";
    if (!cwgen::WriteWav(file, samples, rate_hz, cwgen::SampleFormat::kPcm16, false, error)) {
      std::fprintf(stderr, "bench_decode: %s\n", error.c_str());
      return 1;
    }
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      double cpu = CpuOfRun(program, file);
      if (cpu >= 0 && cpu < best) best = cpu;
    }
    char name[80], value[80];
    std::snprintf(name, sizeof name, "--decode speed, %.0f kHz WAV (%.0f s of audio)", rate_hz / 1000, audio_s);
    if (best >= 1e9)
      std::snprintf(value, sizeof value, "failed");
    else
      std::snprintf(value, sizeof value, "%.0f s of audio per CPU second", audio_s / std::max(best, 1e-3));
    Row(name, value, ">= 100");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
