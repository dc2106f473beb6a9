// The sidetone through ALSA: small periods keep the delay from gate to sound
// under 10 ms (under 5 ms for a paddle), and a raised-cosine ramp of a few
// milliseconds on each edge keeps the keying free of clicks. In a long
// silence the device is let go and the thread sleeps until the gate opens, so
// an idle station costs nothing. The stream is non-blocking and every wait is
// bounded: no device holds up the start or the end.
#include "platform/host/sound/alsa_speaker.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>

#include <cmath>
#include <numbers>

#include "platform/host/sound/alsa_pcm.h"

namespace platform::host {

namespace {

std::int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool Configure(snd_pcm_t* pcm, unsigned& rate, unsigned& period, unsigned& buffer, unsigned refill_periods) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if (!SetMonoS16(pcm, hw, rate)) return false;
  snd_pcm_uframes_t p = period, b = buffer;
  if (snd_pcm_hw_params_set_period_size_near(pcm, hw, &p, nullptr) < 0) return false;
  if (snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &b) < 0) return false;
  if (snd_pcm_hw_params(pcm, hw) < 0) return false;
  snd_pcm_hw_params_get_period_size(hw, &p, nullptr);
  snd_pcm_hw_params_get_buffer_size(hw, &b);
  period = static_cast<unsigned>(p);
  buffer = static_cast<unsigned>(b);

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(pcm, sw) < 0) return false;
  snd_pcm_sw_params_set_start_threshold(pcm, sw, p);
  // A blocking write waits until a whole refill fits.
  snd_pcm_sw_params_set_avail_min(pcm, sw, std::min<snd_pcm_uframes_t>(b - p, refill_periods * p));
  return snd_pcm_sw_params(pcm, sw) >= 0 && snd_pcm_prepare(pcm) >= 0;
}

}  // namespace

AlsaSpeaker::~AlsaSpeaker() {
  Stop();
  Close();
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool AlsaSpeaker::Open(const std::string& device, const std::string& config) {
  Close();
  if (!thread_.joinable()) stop_ = false;
  device_ = device;
  config_ = config;
  const int error = OpenDevice(kStartWaitNs);
  // A card another program holds, or one that does not answer yet, is there:
  // the thread takes it once it is free.
  return error == 0 || DeviceHeld(error);
}

int AlsaSpeaker::OpenDevice(std::int64_t timeout_ns) {
  struct Taken {
    unsigned rate, period, buffer;
  };
  auto taken = std::make_shared<Taken>(Taken{kRateHz, sizing_.period_frames, sizing_.periods * sizing_.period_frames});
  PcmOpening opened = OpenAlsaPcm(
      device_, config_, SND_PCM_STREAM_PLAYBACK,
      [taken, refill = sizing_.refill_periods](snd_pcm_t* pcm) {
        return Configure(pcm, taken->rate, taken->period, taken->buffer, refill);
      },
      &stop_, timeout_ns);
  if (!opened.pcm) return opened.error;
  pcm_ = opened.pcm;
  rate_hz_ = taken->rate;
  period_frames_ = taken->period;
  buffer_frames_ = taken->buffer;
  samples_.assign(period_frames_, 0);
  phase_ = 0;
  gain_ = 0;
  audible_.store(true);
  return 0;
}

bool AlsaSpeaker::AwaitDevice() {
  while (!stop_.load()) {
    if (OpenDevice(INT64_MAX) == 0) return true;
    for (std::int64_t slept = 0; slept < kReopenNs && !stop_.load(); slept += kStopSliceNs) {
      timespec pause{0, kStopSliceNs};
      nanosleep(&pause, nullptr);
    }
  }
  return false;
}

void AlsaSpeaker::Close() {
  if (!pcm_) return;
  audible_.store(false);
  snd_pcm_drop(pcm_);
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
}

// Runs in the tick: one store, and a single eventfd write when the gate opens
// on a sleeping thread.
void AlsaSpeaker::SetTone(bool on, std::uint32_t hz) {
  if (hz) hz_.store(hz, std::memory_order_relaxed);
  gate_.store(on);
  if (on && sleeping_.load() && sleeping_.exchange(false)) Wake();
}

void AlsaSpeaker::Wake() {
  const std::uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

// The gate and the sleeping flag are seen in the opposite order by SetTone, so
// that a gate opening just as the thread lies down is never missed; a wake left
// over from such a race only costs one more look.
void AlsaSpeaker::SleepUntilGate() {
  snd_pcm_drop(pcm_);  // only silence is left in the buffer
  snd_pcm_prepare(pcm_);
  sleeping_.store(true);
  while (!gate_.load() && !stop_.load()) {
    std::uint64_t count;
    if (read(wake_fd_, &count, sizeof count) < 0 && errno != EINTR && errno != EAGAIN) break;
  }
  sleeping_.store(false);
}

AlsaSpeaker::Onset AlsaSpeaker::LastOnset() const {
  std::lock_guard<std::mutex> lock(onset_mutex_);
  return onset_;
}

bool AlsaSpeaker::WritePeriod() {
  if (!pcm_) return false;
  const double target = gate_.load(std::memory_order_relaxed) ? 1.0 : 0.0;
  if (target > 0 && gain_ == 0) {
    // A key-down: its first sample plays once what is queued ahead of it has.
    const std::int64_t now = NowNs();
    std::int64_t plays = next_plays_ns_;
    if (plays < 0) {
      snd_pcm_sframes_t queued = 0;
      if (snd_pcm_delay(pcm_, &queued) < 0 || queued < 0) queued = 0;
      plays = now + static_cast<std::int64_t>(queued) * 1'000'000'000 / rate_hz_;
    }
    std::lock_guard<std::mutex> lock(onset_mutex_);
    onset_ = {onset_.count + 1, now, std::max(plays, now)};
  }
  const double step = 1.0 / (kRampMs * rate_hz_ / 1000.0);
  const double cycles_per_frame = static_cast<double>(hz_.load(std::memory_order_relaxed)) / rate_hz_;
  for (std::int16_t& s : samples_) {
    if (gain_ < target) gain_ = std::min(target, gain_ + step);
    if (gain_ > target) gain_ = std::max(target, gain_ - step);
    if (gain_ == 0) {
      s = 0;
      phase_ = 0;  // each tone starts at a zero crossing
      continue;
    }
    double shaped = 0.5 - 0.5 * std::cos(std::numbers::pi * gain_);
    s = static_cast<std::int16_t>(std::lround(kLevel * 32767 * shaped * std::sin(2 * std::numbers::pi * phase_)));
    phase_ += cycles_per_frame;
    if (phase_ >= 1) phase_ -= 1;
  }
  const std::int16_t* p = samples_.data();
  snd_pcm_uframes_t left = samples_.size();
  while (left > 0) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm_, p, left);
    if (n == -EAGAIN) {
      // Waits as a blocking write would, until a refill fits; a device that
      // plays nothing on for a second (a tenth at a stop) is gone.
      if (snd_pcm_wait(pcm_, stop_.load(std::memory_order_relaxed) ? kStallMs / 10 : kStallMs) == 0) return false;
      continue;
    }
    if (n < 0) {
      if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return false;  // device gone
      continue;
    }
    p += n;
    left -= static_cast<snd_pcm_uframes_t>(n);
  }
  return true;
}

void AlsaSpeaker::Run() {
  // A device whose writes block is the clock itself: with the refill as its
  // wake-up threshold, a write waits until a whole refill fits. A device that
  // takes data faster than it plays (a null sink) is held to the system clock
  // instead, refilled when one period is left of what it would have played.
  // A device counts as blocking once a write has waited, until more writes in
  // a row than the buffer holds have not. A device lost or held by another
  // program is opened again every half second, until the stop.
  std::int64_t period_ns = 0, ahead_ns = 0, low_ns = 0, reference = 0;
  unsigned buffer_periods = 0, hold_periods = 0;
  bool device_paces = false;
  unsigned quick_writes = 0, silent_periods = 0;
  auto opened = [&] {
    period_ns = static_cast<std::int64_t>(period_frames_) * 1'000'000'000 / rate_hz_;
    ahead_ns = static_cast<std::int64_t>(buffer_frames_) * 1'000'000'000 / rate_hz_;
    low_ns = ahead_ns - std::min<std::int64_t>(ahead_ns - period_ns, sizing_.refill_periods * period_ns);
    buffer_periods = buffer_frames_ / period_frames_;
    hold_periods = kIdleHoldMs * rate_hz_ / 1000 / period_frames_;
    reference = NowNs();  // when the audio written so far will have played
    device_paces = false;
    quick_writes = silent_periods = 0;
  };
  if (pcm_) opened();
  // On stop the gate is already off: the fall is written out before leaving.
  while (!stop_.load(std::memory_order_relaxed) || (gain_ > 0 && pcm_)) {
    if (!pcm_) {
      if (!AwaitDevice()) break;
      opened();
    }
    silent_periods = gain_ == 0 && !gate_.load(std::memory_order_relaxed) ? silent_periods + 1 : 0;
    if (silent_periods > hold_periods && wake_fd_ >= 0) {
      SleepUntilGate();
      if (stop_.load()) break;
      // The buffer is empty: the first period starts the device at once.
      silent_periods = 0;
      reference = NowNs();
    }
    std::int64_t before = NowNs();
    next_plays_ns_ = device_paces ? -1 : std::max(reference, before);
    if (!WritePeriod()) {
      Close();
      continue;
    }
    std::int64_t after = NowNs();
    if (after - before >= period_ns / 2) {
      device_paces = true;
      quick_writes = 0;
    } else if (++quick_writes > buffer_periods) {
      device_paces = false;
    }
    if (device_paces) continue;
    reference = std::max(reference, before) + period_ns;
    // Another period only where a card's buffer would still take it whole.
    if (reference - after + period_ns <= ahead_ns) continue;
    std::int64_t due = reference - low_ns;
    timespec ts{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
  }
}

void AlsaSpeaker::Start() {
  if (device_.empty() || thread_.joinable()) return;
  stop_ = false;
  if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (!sizing_.ask_real_time) {
    thread_ = std::thread([this] { Run(); });
    sched_param param{};
    param.sched_priority = kPriority;
    grant_ = RealTimeGrant{};
    if (pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &param) == 0) {
      grant_.real_time = true;
      grant_.policy = "SCHED_FIFO " + std::to_string(kPriority);
    }
    return;
  }
  // RealtimeKit wants the thread's kernel id: the thread gives it, and feeds
  // the device only once it has its priority.
  thread_tid_ = 0;
  raised_ = false;
  thread_ = std::thread([this] {
    thread_tid_ = static_cast<pid_t>(syscall(SYS_gettid));
    thread_tid_.notify_one();
    raised_.wait(false);
    Run();
  });
  thread_tid_.wait(0);
  grant_ = MakeRealTime(thread_.native_handle(), thread_tid_.load(), kPriority, false);
  raised_ = true;
  raised_.notify_one();
}

void AlsaSpeaker::Stop() {
  gate_.store(false, std::memory_order_relaxed);
  if (!thread_.joinable()) return;
  stop_ = true;
  Wake();
  thread_.join();
  if (!pcm_) return;
  // The fall still in the buffer is heard, not cut; a device that does not
  // play it out within a tenth of a second is not waited for.
  if (snd_pcm_drain(pcm_) == -EAGAIN)
    for (std::int64_t waited = 0; waited < kStallMs / 10 * 1'000'000 &&
                                  snd_pcm_state(pcm_) == SND_PCM_STATE_DRAINING; waited += 2'000'000) {
      timespec pause{0, 2'000'000};
      nanosleep(&pause, nullptr);
    }
  snd_pcm_drop(pcm_);
  snd_pcm_prepare(pcm_);
}

std::unique_ptr<HostSpeaker> MakeSpeaker(const std::string& device, const SidetoneSizing& sizing) {
  if (device != "none") {
    auto alsa = std::make_unique<AlsaSpeaker>(sizing);
    if (alsa->Open(device)) return alsa;
  }
  return std::make_unique<NullSpeaker>();
}

}  // namespace platform::host
