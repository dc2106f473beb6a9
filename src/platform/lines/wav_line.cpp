// A WAV recording of a receiver's audio as a receive line: the tone detector
// hears the left channel and its level is the line's.
#include <fcntl.h>
#include <sndfile.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/lines/line_sources.h"
#include "platform/lines/tone_detector.h"

namespace platform {

namespace {

constexpr double kTickSeconds = 4369.0 / kPitHz;
constexpr sf_count_t kBlockFrames = 4096;
constexpr std::int64_t kIdleNs = 5'000'000;  // the wall-clock thread's pace

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct SndFile {
  SNDFILE* file = nullptr;
  SF_INFO info{};
  ~SndFile() {
    if (file) sf_close(file);
  }
};

// Reads up to Frames frames into Mono (the left channel); the count read.
sf_count_t ReadLeft(SndFile& f, std::vector<float>& interleaved, std::vector<float>& mono, sf_count_t frames) {
  sf_count_t got = sf_readf_float(f.file, interleaved.data(), frames);
  for (sf_count_t i = 0; i < got; ++i) mono[static_cast<std::size_t>(i)] = interleaved[static_cast<std::size_t>(i * f.info.channels)];
  return got;
}

// Clocked in ticks: the level of every tick, worked out when the file is loaded.
class TickWavLine final : public RecordingLine {
 public:
  TickWavLine(std::vector<std::uint64_t> bits, std::uint64_t ticks, std::uint8_t line_bit)
      : bits_(std::move(bits)), ticks_(ticks), line_bit_(line_bit) {}
  std::uint8_t ModemStatus(std::uint64_t tick) override {
    if (tick >= ticks_) return 0;  // after the recording: silence
    return (bits_[tick / 64] >> (tick % 64)) & 1 ? line_bit_ : 0;
  }
  void ModemControl(std::uint8_t, std::uint64_t) override {}
  std::uint64_t LengthTicks() const override { return ticks_; }

 private:
  std::vector<std::uint64_t> bits_;
  std::uint64_t ticks_;
  std::uint8_t line_bit_;
};

// The level at tick k is that of the last change at or before k ticks, each
// change dated back to the sender's edge as the detector estimates it.
std::unique_ptr<RecordingLine> HearWholeFile(SndFile& f, const WavOptions& o) {
  ToneDetector detector(f.info.samplerate, o.tone_hz);
  const double rate = f.info.samplerate;
  const std::uint64_t total_ticks = static_cast<std::uint64_t>(static_cast<double>(f.info.frames) / rate / kTickSeconds) + 1;
  std::vector<std::uint64_t> bits((total_ticks + 63) / 64, 0);
  std::uint64_t tick = 0;
  bool level = false;
  auto fill_before = [&](double at) {
    for (; tick < total_ticks && static_cast<double>(tick) * kTickSeconds < at; ++tick)
      if (level) bits[tick / 64] |= std::uint64_t{1} << (tick % 64);
  };
  auto on_step = [&](bool mark) {
    if (mark == level) return;
    const double at = static_cast<double>(detector.Steps() * detector.Decimation() - 1) / rate;
    fill_before(at - detector.EdgeAgoSeconds());
    level = mark;
  };
  std::vector<float> interleaved(static_cast<std::size_t>(kBlockFrames * f.info.channels)), mono(kBlockFrames);
  for (sf_count_t got; (got = ReadLeft(f, interleaved, mono, kBlockFrames)) > 0;)
    detector.Feed(mono.data(), static_cast<std::size_t>(got), on_step);
  fill_before(static_cast<double>(total_ticks) * kTickSeconds);
  return std::make_unique<TickWavLine>(std::move(bits), total_ticks, o.line_bit);
}

// Clocked by the wall: a thread plays the file against the monotonic clock
// from the moment the divisor was programmed, which the first read places.
class WallWavLine final : public LineBackend {
 public:
  WallWavLine(std::unique_ptr<SndFile> file, const WavOptions& o)
      : file_(std::move(file)), detector_(file_->info.samplerate, o.tone_hz), line_bit_(o.line_bit) {
    thread_ = std::thread([this] { Run(); });
  }
  ~WallWavLine() override {
    stop_.store(true);
    thread_.join();
  }
  std::uint8_t ModemStatus(std::uint64_t tick) override {
    if (start_ns_.load(std::memory_order_acquire) == 0)
      start_ns_.store(MonotonicNs() - static_cast<std::int64_t>(static_cast<double>(tick) * kTickSeconds * 1e9),
                      std::memory_order_release);
    return mark_.load(std::memory_order_relaxed) ? line_bit_ : 0;
  }
  void ModemControl(std::uint8_t, std::uint64_t) override {}

 private:
  void Run() {
    const int channels = file_->info.channels;
    std::vector<float> interleaved(static_cast<std::size_t>(kBlockFrames * channels)), mono(kBlockFrames);
    sf_count_t played = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
      std::int64_t start = start_ns_.load(std::memory_order_acquire);
      sf_count_t due = start == 0 ? 0
                                  : static_cast<sf_count_t>(static_cast<double>(MonotonicNs() - start) * 1e-9 *
                                                            file_->info.samplerate);
      sf_count_t want = std::min<sf_count_t>(due - played, kBlockFrames);
      if (want <= 0) {
        timespec ts{0, kIdleNs};
        nanosleep(&ts, nullptr);
        continue;
      }
      sf_count_t got = ReadLeft(*file_, interleaved, mono, want);
      if (got <= 0) break;  // the end: the line stays at space
      detector_.Feed(mono.data(), static_cast<std::size_t>(got));
      mark_.store(detector_.Mark(), std::memory_order_relaxed);
      played += got;
    }
    mark_.store(false, std::memory_order_relaxed);
  }

  std::unique_ptr<SndFile> file_;
  ToneDetector detector_;
  std::uint8_t line_bit_;
  std::atomic<std::int64_t> start_ns_{0};
  std::atomic<bool> mark_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

namespace {

// The file opened and checked; null with Error on one it cannot use.
std::unique_ptr<SndFile> OpenWav(const WavOptions& o, std::string& error) {
  auto fail = [&](const std::string& problem) {
    error = (o.named_at.empty() ? "" : o.named_at + ": ") + o.path + ": " + problem;
    return nullptr;
  };
  // Opened without blocking and only as a regular file: a FIFO or a device
  // named here would hang the start or never end.
  int fd = OpenRegularFile(o.path, o.named_at, error);
  if (fd < 0) return nullptr;
  auto f = std::make_unique<SndFile>();
  f->file = sf_open_fd(fd, SFM_READ, &f->info, SF_TRUE);
  if (!f->file) return fail(std::string("not a WAV file (") + sf_strerror(nullptr) + ")");
  const int major = f->info.format & SF_FORMAT_TYPEMASK, sub = f->info.format & SF_FORMAT_SUBMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) return fail("not a WAV file");
  if (sub != SF_FORMAT_PCM_U8 && sub != SF_FORMAT_PCM_16 && sub != SF_FORMAT_PCM_24 && sub != SF_FORMAT_FLOAT)
    return fail("unsupported samples: PCM 8, 16 or 24 bit or float 32 only");
  if (f->info.channels < 1 || f->info.channels > 2)
    return fail(std::to_string(f->info.channels) + " channels: mono or stereo only");
  if (f->info.samplerate < ToneDetector::kMinRateHz || f->info.samplerate > ToneDetector::kMaxRateHz)
    return fail("rate of " + std::to_string(f->info.samplerate) + " Hz: 8000 to 96000 only");
  return f;
}

}  // namespace

std::unique_ptr<LineBackend> MakeWavLine(const WavOptions& o, std::string& error) {
  std::unique_ptr<SndFile> f = OpenWav(o, error);
  if (!f) return nullptr;
  if (o.clock == LineClock::kTick) return HearWholeFile(*f, o);
  return std::make_unique<WallWavLine>(std::move(f), o);
}

std::unique_ptr<RecordingLine> MakeWavRecording(const WavOptions& o, std::string& error) {
  std::unique_ptr<SndFile> f = OpenWav(o, error);
  if (!f) return nullptr;
  return HearWholeFile(*f, o);
}

}  // namespace platform
