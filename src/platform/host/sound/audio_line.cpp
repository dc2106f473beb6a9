// ALSA capture for the audio receive line: mono 16-bit at the rate asked for
// (or the device's nearest), 50 ms a read; a device that fails or stops
// delivering, or that another program holds, reads as no mark and is opened
// again, like a lost tty. Nothing here blocks: a stop is never held up.
#include "platform/host/sound/audio_line.h"

#include <alsa/asoundlib.h>
#include <time.h>

#include <algorithm>

#include "platform/host/sound/alsa_pcm.h"

namespace platform::host {

namespace {

void SleepUntil(std::int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

bool Configure(snd_pcm_t* pcm, unsigned& rate, unsigned& period) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if (!SetMonoS16(pcm, hw, rate)) return false;
  if (rate < ToneDetector::kMinRateHz || rate > ToneDetector::kMaxRateHz) return false;
  snd_pcm_uframes_t p = rate / AudioLine::kPeriodsPerSecond, b = 8 * p;
  if (snd_pcm_hw_params_set_period_size_near(pcm, hw, &p, nullptr) < 0) return false;
  if (snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &b) < 0) return false;
  if (snd_pcm_hw_params(pcm, hw) < 0) return false;
  snd_pcm_hw_params_get_period_size(hw, &p, nullptr);
  period = static_cast<unsigned>(p);
  return snd_pcm_prepare(pcm) >= 0 && snd_pcm_start(pcm) >= 0;
}

}  // namespace

std::int64_t AudioLine::MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

AudioLine::AudioLine(std::string device, double tone_hz, std::uint8_t line_bit, std::string config, unsigned rate_hz)
    : device_(std::move(device)), config_(std::move(config)), tone_hz_(tone_hz), line_bit_(line_bit),
      asked_rate_hz_(rate_hz), now_ns_(TickMomentOrNowNs), edges_(new Edge[kEdges]) {}

AudioLine::~AudioLine() {
  Stop();
  Close();
}

std::uint8_t AudioLine::ModemStatus(std::uint64_t) {
  std::int64_t origin = origin_ns_.load(std::memory_order_acquire);
  if (origin != kNoOrigin) {
    std::int64_t due = now_ns_() - origin - kPlayoutDelayNs;
    std::size_t tail = edge_tail_.load(std::memory_order_relaxed);
    const std::size_t head = edge_head_.load(std::memory_order_acquire);
    // A few edges a tick at most, unless the tick itself was held up.
    for (int n = 0; n < 64 && tail != head && edges_[tail % kEdges].stream_ns <= due; ++n, ++tail)
      mark_ = edges_[tail % kEdges].mark;
    edge_tail_.store(tail, std::memory_order_release);
  }
  return mark_ ? line_bit_ : 0;
}

void AudioLine::PushEdge(std::int64_t stream_ns, bool mark) {
  const std::size_t head = edge_head_.load(std::memory_order_relaxed);
  if (head - edge_tail_.load(std::memory_order_acquire) >= kEdges) {
    edges_lost_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  edges_[head % kEdges] = Edge{stream_ns, mark};
  edge_head_.store(head + 1, std::memory_order_release);
  queued_mark_ = mark;
}

int AudioLine::Probe() {
  Open(kStartWaitNs);
  Close();
  return open_error_;
}

bool AudioLine::Open(std::int64_t timeout_ns) {
  Close();
  // The set-up's own copy: an opening given up at a stop finishes without us.
  struct Taken {
    unsigned rate, period;
  };
  auto taken = std::make_shared<Taken>(Taken{asked_rate_hz_, 0});
  PcmOpening opened = OpenAlsaPcm(
      device_, config_, SND_PCM_STREAM_CAPTURE,
      [taken](snd_pcm_t* pcm) { return Configure(pcm, taken->rate, taken->period); }, &stop_, timeout_ns);
  open_error_ = opened.error;
  if (!opened.pcm) return false;
  pcm_ = opened.pcm;
  const unsigned rate = taken->rate, period = taken->period;
  // A new detector for every opening: the rate may have changed, and what it
  // knew of the signal before the gap is stale.
  detector_ = std::make_unique<ToneDetector>(rate, tone_hz_);
  rate_hz_ = rate;
  period_frames_ = period;
  opened_at_ns_ = stream_ns_;
  frames_since_open_ = 0;
  fresh_ = true;
  raw_.assign(period, 0);
  samples_.assign(period, 0.0f);
  return true;
}

void AudioLine::Close() {
  if (!pcm_) return;
  if (queued_mark_) PushEdge(stream_ns_, false);  // the end of what was heard is no mark
  snd_pcm_drop(pcm_);
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
}

void AudioLine::Fail() {
  failures_.fetch_add(1, std::memory_order_relaxed);
  Close();
}

bool AudioLine::ReadPeriod() {
  if (!pcm_) return false;
  snd_pcm_uframes_t got = 0;
  while (got < period_frames_) {
    // In slices, so that a stop is never held up by a device that is silent.
    int ready = 0;
    for (int waited_ms = 0; ready == 0 && waited_ms < kStallMs; waited_ms += kWaitSliceMs) {
      if (stop_.load(std::memory_order_relaxed)) return false;
      ready = snd_pcm_wait(pcm_, kWaitSliceMs);
    }
    if (ready == 0) {  // nothing for a second: unplugged without a word
      Fail();
      return false;
    }
    snd_pcm_sframes_t n = ready < 0 ? ready : snd_pcm_readi(pcm_, raw_.data() + got, period_frames_ - got);
    if (n == -EAGAIN) continue;
    if (n < 0) {
      if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0 || snd_pcm_start(pcm_) < 0) {
        Fail();
        return false;
      }
      continue;
    }
    got += static_cast<snd_pcm_uframes_t>(n);
  }
  const std::int64_t read_ns = now_ns_();
  for (std::size_t i = 0; i < got; ++i) samples_[i] = raw_[i] / 32768.0f;
  const double ns_per_frame = 1e9 / rate_hz_;
  const int decimation = detector_->Decimation();
  if (search_.exchange(false, std::memory_order_relaxed)) detector_->SearchAgain();
  detector_->Feed(samples_.data(), got, [&](bool mark) {
    if (mark == queued_mark_) return;
    // Step N follows input sample (N + 1) * decimation - 1 of this opening.
    // The filters' delay stays in (the same for every edge); the sender's
    // weight is taken out.
    auto sample = static_cast<double>(detector_->Steps() * decimation - 1);
    const double weight_s = detector_->EdgeAgoSeconds() - detector_->FilterDelaySeconds();
    PushEdge(opened_at_ns_ + static_cast<std::int64_t>(sample * ns_per_frame - weight_s * 1e9), mark);
  });
  frames_read_.fetch_add(got, std::memory_order_relaxed);
  frames_since_open_ += got;
  stream_ns_ = opened_at_ns_ + static_cast<std::int64_t>(static_cast<double>(frames_since_open_) * ns_per_frame);
  // The last sample read was heard no later than now: the lowest offset
  // seen is the truest. It follows a drift upwards, 1/256 of it a read.
  std::int64_t measured = read_ns - stream_ns_, origin = origin_ns_.load(std::memory_order_relaxed);
  if (fresh_ || origin == kNoOrigin || measured < origin) origin = measured;
  else origin += (measured - origin) / 256;
  fresh_ = false;
  origin_ns_.store(origin, std::memory_order_release);
  return true;
}

void AudioLine::Run() {
  std::int64_t next_open = 0, reference = 0;
  while (!stop_.load(std::memory_order_relaxed)) {
    if (!pcm_) {
      std::int64_t now = MonotonicNs();
      if (now < next_open) {
        SleepUntil(std::min(next_open, now + 50'000'000));  // wakes for a stop now and then
        continue;
      }
      next_open = now + kReopenNs;
      if (!Open()) {
        failures_.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      reference = MonotonicNs();
    }
    if (!ReadPeriod()) continue;
    // A device that delivers faster than it records (a virtual one) is held
    // to the clock, so that the thread never spins; a real one is the clock.
    reference += static_cast<std::int64_t>(period_frames_) * 1'000'000'000 / rate_hz_;
    std::int64_t now = MonotonicNs();
    if (reference > now) SleepUntil(reference);
    else if (now - reference > 1'000'000'000) reference = now;
  }
}

void AudioLine::Start() {
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void AudioLine::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
}

}  // namespace platform::host
