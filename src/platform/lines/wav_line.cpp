// A recording of a receiver's audio as a receive line, in any format the
// sound library reads: the tone detector hears the left channel and its
// level is the line's.
#include <fcntl.h>
#include <sndfile.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/lines/level_history.h"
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

// Hears a file clocked in ticks from its start on, a block at a time. The
// level at tick k is that of the last change at or before k ticks, each change
// dated back to the sender's edge as the detector estimates it; a tick is final once
// no later change can reach back to it, so the levels do not depend on how
// the file is cut into blocks.
class TickHearing {
 public:
  TickHearing(std::unique_ptr<SndFile> file, double tone_hz)
      : file_(std::move(file)),
        detector_(file_->info.samplerate, tone_hz),
        tone_hz_(tone_hz),
        rate_(file_->info.samplerate),
        total_ticks_(static_cast<std::uint64_t>(static_cast<double>(file_->info.frames) / rate_ / kTickSeconds) + 1),
        interleaved_(static_cast<std::size_t>(kBlockFrames * file_->info.channels)),
        mono_(kBlockFrames) {}

  std::uint64_t Ticks() const { return total_ticks_; }
  // Ticks made final so far.
  std::uint64_t Heard() const { return tick_; }

  // Reads and hears one block; Put(tick, mark) for each tick it makes final,
  // in order. At the end of the file every tick left is final.
  template <typename Put>
  void HearBlock(Put&& put) {
    auto fill_before = [&](double at) {
      for (; tick_ < total_ticks_ && static_cast<double>(tick_) * kTickSeconds < at; ++tick_) put(tick_, level_);
    };
    sf_count_t got = ended_ ? 0 : ReadLeft(*file_, interleaved_, mono_, kBlockFrames);
    if (got <= 0) {
      ended_ = true;
      fill_before(static_cast<double>(total_ticks_) * kTickSeconds);
      return;
    }
    detector_.Feed(mono_.data(), static_cast<std::size_t>(got), [&](bool mark) {
      if (mark == level_) return;
      fill_before(StepSeconds() - detector_.EdgeAgoSeconds());
      level_ = mark;
    });
    // A later change comes after the last step and reaches back at most the
    // detector's longest dating.
    if (detector_.Steps() > 0) fill_before(StepSeconds() - ToneDetector::kMostEdgeAgoS);
  }

  // With `tone auto`: from Tick on, the levels of a detector that began its
  // search there. The hearing may be far ahead: the file is heard again from
  // Tick, by a detector that knows nothing of what came before or after.
  template <typename Put>
  void SearchFrom(std::uint64_t tick, Put&& put) {
    if (tone_hz_ > 0 || tick >= total_ticks_) return;
    while (tick_ < tick && tick_ < total_ticks_) HearBlock(put);
    const auto frame = static_cast<sf_count_t>(static_cast<double>(tick) * kTickSeconds * rate_);
    if (sf_seek(file_->file, frame, SEEK_SET) != frame) {
      detector_.SearchAgain();  // heard on from where the hearing stands
      return;
    }
    detector_ = ToneDetector(rate_, 0);
    first_frame_ = frame;
    tick_ = tick;
    level_ = false;
    ended_ = false;
  }

 private:
  double StepSeconds() const {
    return static_cast<double>(first_frame_ + static_cast<sf_count_t>(detector_.Steps()) * detector_.Decimation() - 1) / rate_;
  }

  std::unique_ptr<SndFile> file_;
  ToneDetector detector_;
  const double tone_hz_;
  const double rate_;
  const std::uint64_t total_ticks_;
  std::vector<float> interleaved_, mono_;
  sf_count_t first_frame_ = 0;  // the detector's first sample
  std::uint64_t tick_ = 0;
  bool level_ = false;
  bool ended_ = false;
};

// A WAV file clocked in ticks, heard as it plays: a thread of its own (or the
// machine that fires its ticks itself, by HearUpTo) keeps the levels a few
// seconds to a minute ahead of the ticks in a ring, so the station starts at
// once and a file of any length costs the same memory. The tick only reads
// the ring.
class TickWavLine final : public RecordingLine {
 public:
  static constexpr std::uint64_t kRingTicks = std::uint64_t{1} << 16;  // some 4 minutes
  // How far the thread hears ahead of the last tick asked (a minute), and
  // what is heard before the line is handed over (2 s).
  static constexpr std::uint64_t kLeadTicks = kRingTicks / 4;
  static constexpr std::uint64_t kFirstTicks = 550;

  TickWavLine(std::unique_ptr<SndFile> file, const WavOptions& o, bool threaded)
      : hearing_(std::move(file), o.tone_hz), ticks_(hearing_.Ticks()), tone_hz_(o.tone_hz), line_bit_(o.line_bit) {
    HearUpTo(kFirstTicks);
    if (threaded) thread_ = std::thread([this] { Run(); });
  }
  ~TickWavLine() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  // The tick's side (one reader, under the interrupt lock). A tick the
  // hearing has not reached (never, unless the machine stalls for minutes)
  // holds the last level heard; one from long before the last asked (the
  // count restarted late) is gone, and space.
  std::uint8_t ModemStatus(std::uint64_t tick) override {
    if (tick >= ticks_) return 0;  // after the recording: silence
    if (tick >= search_from_.load(std::memory_order_acquire)) return 0;  // the search begins again there
    std::uint64_t asked = asked_.load(std::memory_order_relaxed);
    if (tick > asked) {
      asked_.store(tick, std::memory_order_relaxed);
    } else if (asked - tick > kLeadTicks) {
      return 0;
    }
    std::uint64_t heard = heard_.load(std::memory_order_acquire);
    if (tick >= heard) {
      late_.fetch_add(1, std::memory_order_relaxed);
      if (heard == 0) return 0;
      tick = heard - 1;
    }
    return ring_[tick % kRingTicks] ? line_bit_ : 0;
  }
  void ModemControl(std::uint8_t, std::uint64_t) override {}
  // Every tick, read or not: a port the station does not sample now is heard
  // on all the same, ready for the moment it is switched to.
  void TickEnded(std::uint64_t tick) override {
    if (tick > asked_.load(std::memory_order_relaxed)) asked_.store(tick, std::memory_order_relaxed);
  }
  std::uint64_t LengthTicks() const override { return ticks_; }
  // Heard on the hearing's side before its next block: the tick only asks.
  void SearchTone(std::uint64_t tick) override {
    if (tone_hz_ > 0) return;
    std::uint64_t from = search_from_.load(std::memory_order_relaxed);
    while (tick < from && !search_from_.compare_exchange_weak(from, tick, std::memory_order_release)) {
    }
  }

  void HearUpTo(std::uint64_t tick) override {
    tick = std::min(tick, asked_.load(std::memory_order_relaxed) + kLeadTicks);
    std::lock_guard<std::mutex> hold(hearing_mutex_);
    SearchIfAsked();
    while (hearing_.Heard() <= tick && hearing_.Heard() < ticks_) HearBlock();
  }
  std::uint64_t HeardTicks() const override { return heard_.load(std::memory_order_acquire); }
  std::uint64_t Late() const override { return late_.load(std::memory_order_relaxed); }

 private:
  // Every slot is written before the count that makes it readable. The ring
  // holds four leads: a tick the reader may still ask (within a lead of the
  // last one asked) is never the slot being written (at most a lead and a
  // block beyond it).
  void HearBlock() { hearing_.HearBlock([this](std::uint64_t tick, bool mark) { Put(tick, mark); }); }
  void Put(std::uint64_t tick, bool mark) {
    ring_[tick % kRingTicks] = mark;
    heard_.store(tick + 1, std::memory_order_release);
  }
  // The levels from the tick asked on are heard again; until then the
  // reader takes them for space.
  void SearchIfAsked() {
    std::uint64_t from = search_from_.load(std::memory_order_acquire);
    if (from == kNoSearch) return;
    hearing_.SearchFrom(from, [this](std::uint64_t tick, bool mark) { Put(tick, mark); });
    if (hearing_.Heard() < heard_.load(std::memory_order_relaxed)) heard_.store(hearing_.Heard(), std::memory_order_release);
    search_from_.compare_exchange_strong(from, kNoSearch, std::memory_order_release);
  }

  // Heard to the end, it stays for a search asked later.
  void Run() {
    while (!stop_.load(std::memory_order_relaxed)) {
      {
        std::lock_guard<std::mutex> hold(hearing_mutex_);
        SearchIfAsked();
        if (hearing_.Heard() < ticks_ && hearing_.Heard() < asked_.load(std::memory_order_relaxed) + kLeadTicks) {
          HearBlock();
          continue;
        }
      }
      timespec ts{0, kIdleNs};
      nanosleep(&ts, nullptr);
    }
  }

  TickHearing hearing_;
  std::mutex hearing_mutex_;  // the thread against HearUpTo
  const std::uint64_t ticks_;
  const double tone_hz_;
  const std::uint8_t line_bit_;
  bool ring_[kRingTicks] = {};
  std::atomic<std::uint64_t> heard_{0}, asked_{0}, late_{0};
  static constexpr std::uint64_t kNoSearch = UINT64_MAX;
  std::atomic<std::uint64_t> search_from_{kNoSearch};  // the earliest tick a search was asked for
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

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
    std::int64_t moment = TickMomentOrNowNs();
    if (start_ns_.load(std::memory_order_acquire) == 0)
      start_ns_.store(moment - static_cast<std::int64_t>(static_cast<double>(tick) * kTickSeconds * 1e9),
                      std::memory_order_release);
    // The level the file had at the tick's moment, which a tick run later in
    // a batch no longer finds in the level now.
    return levels_.At(moment, mark_.load(std::memory_order_relaxed) ? 1 : 0) ? line_bit_ : 0;
  }
  void ModemControl(std::uint8_t, std::uint64_t) override {}
  void SearchTone(std::uint64_t) override { search_.store(true, std::memory_order_relaxed); }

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
      if (search_.exchange(false, std::memory_order_relaxed)) detector_.SearchAgain();
      detector_.Feed(mono.data(), static_cast<std::size_t>(got));
      bool mark = detector_.Mark();
      mark_.store(mark, std::memory_order_relaxed);
      played += got;
      levels_.Note(start + static_cast<std::int64_t>(static_cast<double>(played) * 1e9 / file_->info.samplerate),
                   mark ? 1 : 0);
    }
    mark_.store(false, std::memory_order_relaxed);
  }

  std::unique_ptr<SndFile> file_;
  ToneDetector detector_;
  std::uint8_t line_bit_;
  std::atomic<std::int64_t> start_ns_{0};
  std::atomic<bool> mark_{false};
  LevelHistory<256> levels_;
  std::atomic<bool> search_{false};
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
  // Other containers come as their codecs give them; in a WAV file the
  // samples a receiver's recording is made of.
  const int major = f->info.format & SF_FORMAT_TYPEMASK, sub = f->info.format & SF_FORMAT_SUBMASK;
  if ((major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) && sub != SF_FORMAT_PCM_U8 && sub != SF_FORMAT_PCM_16 &&
      sub != SF_FORMAT_PCM_24 && sub != SF_FORMAT_FLOAT)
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
  if (o.clock == LineClock::kTick) return std::make_unique<TickWavLine>(std::move(f), o, true);
  return std::make_unique<WallWavLine>(std::move(f), o);
}

std::unique_ptr<RecordingLine> MakeWavRecording(const WavOptions& o, std::string& error) {
  std::unique_ptr<SndFile> f = OpenWav(o, error);
  if (!f) return nullptr;
  return std::make_unique<TickWavLine>(std::move(f), o, false);
}

}  // namespace platform
