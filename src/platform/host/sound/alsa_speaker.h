// The PC speaker on the host's sound card: a sine at the programmed frequency,
// gated with short rises and falls so that keying does not click.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/process/realtime.h"
#include "platform/machine.h"

typedef struct _snd_pcm snd_pcm_t;

namespace platform::host {

// A speaker the machine can gate; the host silences it on every way out.
class HostSpeaker : public SpeakerSink {
 public:
  virtual void Start() {}
  virtual void Stop() {}
  // Gate off from a crash or signal handler: an atomic store, nothing more.
  virtual void EmergencySilence() {}
  virtual bool Audible() const { return false; }
};

// No sound device (or "sound = none"): the gate goes nowhere.
class NullSpeaker final : public HostSpeaker {
 public:
  void SetTone(bool, std::uint32_t) override {}
};

// How the sidetone's stream is sized. Text sent from the queue is heard with
// a fixed delay, the gate rendered to the sample along the ticks' moments, so
// that the thread fills the device rarely and deep; while a paddle keys its
// operator hears the sidetone against his own hand, and the gate sounds as it
// stands, within 5 ms of the tick that keys it.
struct SidetoneSizing {
  unsigned period_frames;
  unsigned buffer_frames;  // the device's buffer: room for the deep fill
  // From the queue: written up to Queue_ahead_ms ahead of the clock, refilled
  // when Queue_low_ms are left, the gate heard Queue_delay_ms after its tick.
  unsigned queue_ahead_ms, queue_low_ms, queue_delay_ms;
  // While a paddle keys: up to Live_ahead_us ahead, refilled at Live_low_us.
  unsigned live_ahead_us, live_low_us;
  // The thread's real-time priority asked for as the timer asks for it (the
  // user's limit or RealtimeKit), not only tried with what the process may set.
  bool ask_real_time;
};
// 10 ms periods; 90 ms ahead, refilled when 20 ms are left: a wake-up every
// 70 ms while text is sent, the sidetone 100 ms behind the key (a change is
// seen at most 70 ms after its tick and written at least 20 ms ahead).
inline constexpr SidetoneSizing kKeyboardSidetone{480, 4800, 90, 20, 100, 20000, 10000, false};
// 1 ms periods, the same deep fill from the queue, and while the paddle keys
// at most 4 ms ahead of a key-down, with 2 ms for a late wake-up.
inline constexpr SidetoneSizing kPaddleSidetone{48, 4800, 90, 20, 100, 4000, 2000, true};

class AlsaSpeaker final : public HostSpeaker {
 public:
  static constexpr unsigned kRateHz = 48000;
  static constexpr int kPriority = 50;  // SCHED_FIFO, below the timer's
  static constexpr double kRampMs = 4;
  static constexpr double kLevel = 0.3;  // of full scale
  // Silence played after the gate closes before the device is let go and the
  // thread sleeps: longer than any gap of keying, so sending never pauses it.
  static constexpr unsigned kIdleHoldMs = 500;
  // How long the start waits for a device to open; one held by another
  // program, or slower, is taken by the thread later, tried every kReopenNs.
  static constexpr std::int64_t kStartWaitNs = 500'000'000;
  static constexpr std::int64_t kReopenNs = 500'000'000;
  static constexpr int kStallMs = 1000;  // a device that plays nothing on this long is gone

  explicit AlsaSpeaker(const SidetoneSizing& sizing = kKeyboardSidetone) : sizing_(sizing) {}
  ~AlsaSpeaker() override;
  AlsaSpeaker(const AlsaSpeaker&) = delete;
  AlsaSpeaker& operator=(const AlsaSpeaker&) = delete;

  // Opens an ALSA playback device by name, or one defined in Config (text in
  // the form of an asoundrc) when it is given. False when there is none; a
  // device that another program holds, or that does not answer within
  // kStartWaitNs, is there: Start's thread opens it when it can.
  bool Open(const std::string& device, const std::string& config = "");
  void Close();
  // The thread that keeps the device fed, tone or silence.
  void Start() override;
  void Stop() override;
  // The gate at the moment of the tick that sets it (the time now outside a tick).
  void SetTone(bool on, std::uint32_t hz) override;
  void SetToneAt(bool on, std::uint32_t hz, std::int64_t moment_ns);
  // A paddle keys: the gate sounds as it stands, and silence queued deep
  // ahead is let go at once.
  void SetLive(bool live) override;
  bool Live() const { return live_.load(std::memory_order_relaxed); }
  void EmergencySilence() override {
    gate_.store(false, std::memory_order_relaxed);
    silence_.store(true, std::memory_order_relaxed);
  }
  bool Audible() const override { return audible_.load(); }

  // Shapes and writes one period (the thread's pass) whose first sample plays
  // at Plays_ns (CLOCK_MONOTONIC; -1: after what the device holds): from the
  // queue each sample sounds the gate as it stood the queue's delay before
  // it, while live the gate as it stands.
  bool WritePeriod(std::int64_t plays_ns = -1);
  std::int64_t QueueDelayNs() const { return std::int64_t{sizing_.queue_delay_ms} * 1'000'000; }
  unsigned RateHz() const { return rate_hz_; }
  // As the device took them (it may round what was asked).
  unsigned PeriodFrames() const { return period_frames_; }
  unsigned BufferFrames() const { return buffer_frames_; }
  const SidetoneSizing& Sizing() const { return sizing_; }
  // The thread's scheduling, from Start on.
  const RealTimeGrant& Grant() const { return grant_; }

  // The last key-down as the device got it: the first sample of a rise from
  // silence, when it was written, and when it is played: after what the
  // device holds (snd_pcm_delay), or, on a device that takes samples faster
  // than it plays them (a null sink), after what the thread has written ahead
  // of the clock.
  struct Onset {
    std::uint64_t count = 0;  // key-downs so far
    std::int64_t written_ns = 0;
    std::int64_t plays_ns = 0;  // CLOCK_MONOTONIC
  };
  Onset LastOnset() const;
  // The thread has let the device go and waits for the gate.
  bool Sleeping() const { return sleeping_.load(); }

 private:
  void Run();
  // 0 or why there is no stream (PcmOpening's error).
  int OpenDevice(std::int64_t timeout_ns);
  // Opens the device again every kReopenNs; false at the stop.
  bool AwaitDevice();
  void SleepUntilGate();
  // Sleeps until Deadline or a wake (a paddle starting to key).
  void Pace(std::int64_t deadline_ns);
  void Wake();
  // What is queued ahead of the clock, in ns, and when the next sample plays.
  std::int64_t Queued(std::int64_t now_ns, std::int64_t reference_ns);
  bool Pending() const { return events_head_.load(std::memory_order_acquire) != events_tail_.load(std::memory_order_acquire); }
  static constexpr long kStopSliceNs = 50'000'000;

  std::string device_, config_;
  SidetoneSizing sizing_;
  RealTimeGrant grant_;

  snd_pcm_t* pcm_ = nullptr;
  unsigned rate_hz_ = kRateHz;
  unsigned period_frames_ = sizing_.period_frames;
  unsigned buffer_frames_ = sizing_.buffer_frames;
  mutable std::mutex onset_mutex_;
  Onset onset_;
  std::vector<std::int16_t> samples_;  // one period

  std::atomic<bool> gate_{false};  // as it stands
  std::atomic<std::uint32_t> hz_{500};
  // The gate's changes with their moments: one producer (the tick, or the
  // foreground, under the interrupt lock), the thread the consumer. A full
  // ring, or a silence from a signal, gives the gate as it stands.
  struct ToneChange {
    std::int64_t moment_ns;
    std::uint32_t hz;
    bool on;
  };
  static constexpr std::size_t kChanges = 256;
  ToneChange changes_[kChanges] = {};
  std::atomic<std::size_t> events_head_{0}, events_tail_{0};
  std::atomic<bool> overflow_{false}, silence_{false};
  std::atomic<bool> live_{false};
  bool target_ = false;            // the gate the thread renders, sample by sample
  std::uint32_t target_hz_ = 500;
  bool reports_delay_ = false;     // the device tells what it holds (a null sink does not)
  double phase_ = 0;  // of the sine, in cycles
  double gain_ = 0;   // 0..1 along the ramp
  // Where each period written began, so that what is queued can be written
  // again from the state it began in (a paddle cutting in on the queue's sound).
  struct Snapshot {
    std::int64_t plays_ns;
    double gain, phase;
    bool target;
    std::uint32_t hz;
    std::size_t tail;
  };
  static constexpr std::size_t kSnapshots = 128;
  Snapshot snapshots_[kSnapshots] = {};
  std::uint64_t periods_written_ = 0;
  std::int64_t sound_until_ns_ = 0;  // when the last sample that is not silence plays
  // Live from here: what is queued ahead beyond a moment's worth is taken
  // back and written again live. Returns when the next sample plays.
  std::int64_t GoLive(std::int64_t now_ns, std::int64_t queued_ns, std::int64_t reference_ns);

  std::atomic<bool> stop_{false};
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> audible_{false};
  int wake_fd_ = -1;  // an eventfd: the gate opening while the thread sleeps
  std::atomic<pid_t> thread_tid_{0};  // the thread's kernel id, for its priority
  std::atomic<bool> raised_{false};   // its priority is settled: it may start
  std::thread thread_;
};

// The sidetone for a device name: "none" gives the null speaker, and so does a
// device that cannot be opened (quietly: the station goes on without sound).
std::unique_ptr<HostSpeaker> MakeSpeaker(const std::string& device,
                                         const SidetoneSizing& sizing = kKeyboardSidetone);

}  // namespace platform::host
