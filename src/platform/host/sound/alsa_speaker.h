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

// How the sidetone's stream is sized. Sent from the keyboard, a delay of some
// 10 ms from gate to sound goes unheard; a paddle's operator hears it against
// his own hand, so that the key-down must sound within 5 ms of the tick that
// keys it.
struct SidetoneSizing {
  unsigned period_frames;
  unsigned periods;  // the whole buffer: the most audio ever queued ahead of a gate
  // Periods written at each wake-up: the thread wakes when the buffer holds
  // Periods - Refill_periods, so fewer wake-ups cost a deeper low mark.
  unsigned refill_periods;
  // The thread's real-time priority asked for as the timer asks for it (the
  // user's limit or RealtimeKit), not only tried with what the process may set.
  bool ask_real_time;
};
// 2 ms periods, 8 ms of buffer, refilled when 2 ms are left: a third of the
// wake-ups of one per period.
inline constexpr SidetoneSizing kKeyboardSidetone{96, 4, 3, false};
// 1 ms periods, 4 ms of buffer, refilled when 2 ms are left: at most 4 ms of
// audio ahead of a key-down, and 2 ms for a late wake-up before the card runs dry.
inline constexpr SidetoneSizing kPaddleSidetone{48, 4, 2, true};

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
  void SetTone(bool on, std::uint32_t hz) override;
  void EmergencySilence() override { gate_.store(false, std::memory_order_relaxed); }
  bool Audible() const override { return audible_.load(); }

  // Shapes and writes one period from the gate as it stands (the thread's pass).
  bool WritePeriod();
  unsigned RateHz() const { return rate_hz_; }
  // As the device took them (it may round what was asked).
  unsigned PeriodFrames() const { return period_frames_; }
  unsigned BufferFrames() const { return buffer_frames_; }
  const SidetoneSizing& Sizing() const { return sizing_; }
  // The thread's scheduling, from Start on.
  const RealTimeGrant& Grant() const { return grant_; }

  // The last key-down as the device got it: the first period of a rise from
  // silence, when it was written, and when its first sample is played: after
  // what the device holds (snd_pcm_delay), or, on a device that takes samples
  // faster than it plays them (a null sink), after what the thread has
  // written ahead of the clock.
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
  void Wake();
  static constexpr long kStopSliceNs = 50'000'000;

  std::string device_, config_;
  SidetoneSizing sizing_;
  RealTimeGrant grant_;

  snd_pcm_t* pcm_ = nullptr;
  unsigned rate_hz_ = kRateHz;
  unsigned period_frames_ = sizing_.period_frames;
  unsigned buffer_frames_ = sizing_.periods * sizing_.period_frames;
  // Where the thread paces the device itself: when the next sample written
  // will be played; -1 where the device says (or no thread runs).
  std::int64_t next_plays_ns_ = -1;
  mutable std::mutex onset_mutex_;
  Onset onset_;
  std::vector<std::int16_t> samples_;  // one period

  std::atomic<bool> gate_{false};
  std::atomic<std::uint32_t> hz_{500};
  double phase_ = 0;  // of the sine, in cycles
  double gain_ = 0;   // 0..1 along the ramp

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
