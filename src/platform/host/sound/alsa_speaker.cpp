// The sidetone through ALSA, a raised-cosine ramp of a few milliseconds on
// each edge keeping the keying free of clicks. Text from the queue is heard a
// fixed delay behind its ticks, each gate change rendered at its tick's
// moment to the sample, so that the thread fills the device deep and seldom;
// while a paddle keys the gate sounds as it stands, a few milliseconds ahead
// of the device. In a long silence the device is let go and the thread sleeps
// until the gate opens, so an idle station costs nothing. The stream is
// non-blocking and every wait is bounded: no device holds up the start or the end.
#include "platform/host/sound/alsa_speaker.h"

#include <alsa/asoundlib.h>
#include <poll.h>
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
#include "platform/machine.h"

namespace platform::host {

namespace {

std::int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool Configure(snd_pcm_t* pcm, unsigned& rate, unsigned& period, unsigned& buffer) {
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
  // The thread paces itself on what is queued; a write waits only for a
  // device that stopped taking samples.
  snd_pcm_sw_params_set_avail_min(pcm, sw, p);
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
  auto taken = std::make_shared<Taken>(Taken{kRateHz, sizing_.period_frames, sizing_.buffer_frames});
  PcmOpening opened = OpenAlsaPcm(
      device_, config_, SND_PCM_STREAM_PLAYBACK,
      [taken](snd_pcm_t* pcm) { return Configure(pcm, taken->rate, taken->period, taken->buffer); }, &stop_,
      timeout_ns);
  if (!opened.pcm) return opened.error;
  pcm_ = opened.pcm;
  rate_hz_ = taken->rate;
  period_frames_ = taken->period;
  buffer_frames_ = taken->buffer;
  samples_.assign(period_frames_, 0);
  phase_ = 0;
  gain_ = 0;
  reports_delay_ = false;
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

// Runs in the tick: a few stores, and a single eventfd write when the gate
// opens on a sleeping thread.
void AlsaSpeaker::SetTone(bool on, std::uint32_t hz) { SetToneAt(on, hz, TickMomentOrNowNs()); }

void AlsaSpeaker::SetToneAt(bool on, std::uint32_t hz, std::int64_t moment_ns) {
  if (hz) hz_.store(hz, std::memory_order_relaxed);
  std::size_t head = events_head_.load(std::memory_order_relaxed);
  if (head - events_tail_.load(std::memory_order_acquire) < kChanges) {
    changes_[head % kChanges] = {moment_ns, hz, on};
    events_head_.store(head + 1, std::memory_order_release);
  } else {
    overflow_.store(true, std::memory_order_relaxed);
  }
  gate_.store(on);
  if (on && sleeping_.load() && sleeping_.exchange(false)) Wake();
}

void AlsaSpeaker::SetLive(bool live) {
  if (live_.exchange(live) != live && live) Wake();  // out of a deep fill's sleep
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
  while (!gate_.load() && !Pending() && !stop_.load()) {
    std::uint64_t count;
    if (read(wake_fd_, &count, sizeof count) < 0 && errno != EINTR && errno != EAGAIN) break;
  }
  sleeping_.store(false);
}

void AlsaSpeaker::Pace(std::int64_t deadline_ns) {
  std::int64_t left = deadline_ns - NowNs();
  if (left <= 0) return;
  if (wake_fd_ < 0) {
    timespec ts{static_cast<time_t>(deadline_ns / 1'000'000'000), static_cast<long>(deadline_ns % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    return;
  }
  pollfd p{wake_fd_, POLLIN, 0};
  timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
  if (ppoll(&p, 1, &ts, nullptr) > 0) {
    std::uint64_t count;
    (void)!read(wake_fd_, &count, sizeof count);
  }
}

std::int64_t AlsaSpeaker::GoLive(std::int64_t now_ns, std::int64_t queued_ns, std::int64_t reference_ns) {
  if (queued_ns <= 0) return reference_ns;
  if (sound_until_ns_ < now_ns) {
    // Only silence is queued: let go of it.
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
    return now_ns;
  }
  // The queue's sound is taken back from the first period that has not begun
  // playing a millisecond from now, and written again live from the state
  // that period began in: the text's tone falls on its ramp, the paddle's
  // key-down follows at once.
  const std::uint64_t kept = std::min<std::uint64_t>(periods_written_, kSnapshots);
  std::uint64_t from = periods_written_;
  while (from > periods_written_ - kept && snapshots_[(from - 1) % kSnapshots].plays_ns >= now_ns + 1'000'000) --from;
  const std::uint64_t back = periods_written_ - from;
  const Snapshot& at = snapshots_[from % kSnapshots];
  const std::size_t head = events_head_.load(std::memory_order_acquire);
  if (back == 0 || head - at.tail >= kChanges) return reference_ns;
  const auto frames = static_cast<snd_pcm_uframes_t>(back * period_frames_);
  if (reports_delay_) {
    snd_pcm_sframes_t undone = snd_pcm_rewind(pcm_, frames);
    if (undone != static_cast<snd_pcm_sframes_t>(frames)) {
      if (undone > 0) snd_pcm_forward(pcm_, static_cast<snd_pcm_uframes_t>(undone));
      return reference_ns;  // heard behind what is queued, as it stands
    }
  }
  gain_ = at.gain;
  phase_ = at.phase;
  target_ = at.target;
  target_hz_ = at.hz;
  events_tail_.store(at.tail, std::memory_order_release);
  periods_written_ = from;
  return at.plays_ns;
}

// A device that plays on a clock of its own holds about what the thread's
// clock says is left of what it wrote: once it has agreed with it, its own
// count is taken (it follows the card's clock, not the system's). A null sink
// holds nothing and a file plugin never drains: the thread's clock then.
std::int64_t AlsaSpeaker::Queued(std::int64_t now_ns, std::int64_t reference_ns) {
  const std::int64_t clock_ns = std::max<std::int64_t>(0, reference_ns - now_ns);
  snd_pcm_sframes_t frames = 0;
  if (snd_pcm_delay(pcm_, &frames) < 0 || frames < 0) return clock_ns;
  const std::int64_t device_ns = static_cast<std::int64_t>(frames) * 1'000'000'000 / rate_hz_;
  const std::int64_t period_ns = static_cast<std::int64_t>(period_frames_) * 1'000'000'000 / rate_hz_;
  if (!reports_delay_ && device_ns > 0 && clock_ns >= 2 * period_ns && std::abs(device_ns - clock_ns) <= 2 * period_ns + 2'000'000)
    reports_delay_ = true;
  return reports_delay_ ? device_ns : clock_ns;
}

AlsaSpeaker::Onset AlsaSpeaker::LastOnset() const {
  std::lock_guard<std::mutex> lock(onset_mutex_);
  return onset_;
}

bool AlsaSpeaker::WritePeriod(std::int64_t plays_ns) {
  if (!pcm_) return false;
  const std::int64_t now = NowNs();
  if (plays_ns < 0) plays_ns = now + Queued(now, now);
  if (silence_.exchange(false, std::memory_order_relaxed) || overflow_.exchange(false, std::memory_order_relaxed)) {
    // The changes are let go: the gate as it stands.
    events_tail_.store(events_head_.load(std::memory_order_acquire), std::memory_order_release);
    target_ = gate_.load(std::memory_order_relaxed);
    target_hz_ = hz_.load(std::memory_order_relaxed);
  }
  // Live, and at the end, every change known is heard at once.
  const std::int64_t delay_ns = live_.load(std::memory_order_relaxed) || stop_.load(std::memory_order_relaxed) ? 0 : QueueDelayNs();
  std::size_t tail = events_tail_.load(std::memory_order_relaxed);
  const std::size_t head = events_head_.load(std::memory_order_acquire);
  snapshots_[periods_written_ % kSnapshots] = {plays_ns, gain_, phase_, target_, target_hz_, tail};
  const double step = 1.0 / (kRampMs * rate_hz_ / 1000.0);
  // The sine by rotation, seeded from the phase at each period: no sin() a sample.
  double re = std::cos(2 * std::numbers::pi * phase_), im = std::sin(2 * std::numbers::pi * phase_);
  std::uint32_t turning_hz = 0;
  double cr = 1, ci = 0;
  const std::size_t frames = samples_.size();
  auto frame_plays = [&](std::size_t i) { return plays_ns + static_cast<std::int64_t>(i) * 1'000'000'000 / rate_hz_; };
  // The first frame of this period that plays at or after Ns (Frames if none).
  auto first_frame_at = [&](std::int64_t ns) -> std::size_t {
    if (ns <= plays_ns) return 0;
    const auto guess = static_cast<std::size_t>(static_cast<unsigned __int128>(ns - plays_ns) * rate_hz_ / 1'000'000'000);
    std::size_t i = std::min(guess, frames);
    while (i > 0 && frame_plays(i - 1) >= ns) --i;
    while (i < frames && frame_plays(i) < ns) ++i;
    return i;
  };
  std::size_t next_change = tail != head ? first_frame_at(changes_[tail % kChanges].moment_ns + delay_ns) : frames;
  bool sounded = false;
  for (std::size_t i = 0; i < frames; ++i) {
    while (i >= next_change) {
      const ToneChange& c = changes_[tail % kChanges];
      target_ = c.on;
      if (c.hz) target_hz_ = c.hz;
      ++tail;
      next_change = tail != head ? first_frame_at(changes_[tail % kChanges].moment_ns + delay_ns) : frames;
    }
    const double target = target_ ? 1.0 : 0.0;
    if (target > 0 && gain_ == 0) {
      // A key-down: its first sample plays once what is queued ahead of it has.
      const std::int64_t plays = frame_plays(i);
      std::lock_guard<std::mutex> lock(onset_mutex_);
      onset_ = {onset_.count + 1, now, std::max(plays, now)};
    }
    std::int16_t& out = samples_[i];
    if (gain_ < target) gain_ = std::min(target, gain_ + step);
    if (gain_ > target) gain_ = std::max(target, gain_ - step);
    if (gain_ == 0) {
      out = 0;
      phase_ = 0;  // each tone starts at a zero crossing
      re = 1;
      im = 0;
      continue;
    }
    if (turning_hz != target_hz_) {
      turning_hz = target_hz_;
      cr = std::cos(2 * std::numbers::pi * turning_hz / rate_hz_);
      ci = std::sin(2 * std::numbers::pi * turning_hz / rate_hz_);
    }
    double shaped = gain_ >= 1 ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * gain_);
    out = static_cast<std::int16_t>(std::lround(kLevel * 32767 * shaped * im));
    const double turned = re * cr - im * ci;
    im = re * ci + im * cr;
    re = turned;
    phase_ += static_cast<double>(target_hz_) / rate_hz_;
    if (phase_ >= 1) phase_ -= 1;
    sounded = true;
  }
  if (sounded) sound_until_ns_ = frame_plays(frames);
  events_tail_.store(tail, std::memory_order_release);
  ++periods_written_;
  const std::int16_t* p = samples_.data();
  snd_pcm_uframes_t left = samples_.size();
  while (left > 0) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm_, p, left);
    if (n == -EAGAIN) {
      // Waits as a blocking write would, until the period fits; a device that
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
  // Paced on what is queued: the device's own count where it gives one, else
  // (a null sink takes samples faster than it plays them) what the thread has
  // written ahead of the system clock. The thread writes until the fill of
  // the mode (deep from the queue, short while a paddle keys) is reached and
  // sleeps until its low mark. A paddle starting to key wakes it, and the
  // silence queued deep ahead is let go, so that its key-down is not heard
  // behind it. A device lost or held by another program is opened again every
  // half second, until the stop.
  std::int64_t period_ns = 0, reference = 0;
  unsigned hold_periods = 0, silent_periods = 0;
  bool was_live = false;
  auto opened = [&] {
    period_ns = static_cast<std::int64_t>(period_frames_) * 1'000'000'000 / rate_hz_;
    hold_periods = static_cast<unsigned>(std::int64_t{kIdleHoldMs} * 1'000'000 / period_ns);
    reference = NowNs();  // when the audio written so far will have played
    silent_periods = 0;
  };
  if (pcm_) opened();
  // On stop the gate is already off: the fall is written out before leaving.
  while (!stop_.load(std::memory_order_relaxed) || (gain_ > 0 && pcm_)) {
    if (!pcm_) {
      if (!AwaitDevice()) break;
      opened();
    }
    if (silent_periods > hold_periods && wake_fd_ >= 0) {
      SleepUntilGate();
      if (stop_.load()) break;
      // The buffer is empty: the first period starts the device at once.
      silent_periods = 0;
      reference = NowNs();
    }
    const bool live = live_.load(std::memory_order_relaxed);
    std::int64_t now = NowNs();
    if (live && !was_live) reference = GoLive(now, Queued(now, reference), reference);
    was_live = live;
    const std::int64_t ahead_ns = std::max(period_ns, live ? std::int64_t{sizing_.live_ahead_us} * 1000
                                                           : std::int64_t{sizing_.queue_ahead_ms} * 1'000'000);
    const std::int64_t low_ns = live ? std::int64_t{sizing_.live_low_us} * 1000 : std::int64_t{sizing_.queue_low_ms} * 1'000'000;
    const std::int64_t queued = Queued(now, reference);
    if (queued + period_ns > ahead_ns && !stop_.load(std::memory_order_relaxed)) {
      Pace(now + queued - std::min(low_ns, queued));
      continue;
    }
    if (!WritePeriod(now + queued)) {
      Close();
      continue;
    }
    reference = std::max(reference, now) + period_ns;
    const bool silent = gain_ == 0 && !target_ && !gate_.load(std::memory_order_relaxed) && !Pending();
    silent_periods = silent ? silent_periods + 1 : 0;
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
  silence_.store(true, std::memory_order_relaxed);  // whatever is still to sound falls now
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
