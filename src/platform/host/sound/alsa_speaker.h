// The PC speaker on the host's sound card: a sine at the programmed frequency,
// gated with short rises and falls so that keying does not click.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

class AlsaSpeaker final : public HostSpeaker {
 public:
  static constexpr unsigned kRateHz = 48000;
  static constexpr unsigned kPeriodFrames = 96;  // 2 ms
  static constexpr unsigned kPeriods = 4;        // the whole buffer: at most 8 ms from gate to sound
  // Periods written at each wake-up: the thread wakes when only one period is
  // left to play, so a tone costs a third of the wake-ups of one per period.
  static constexpr unsigned kRefillPeriods = 3;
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

  AlsaSpeaker() = default;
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
  unsigned PeriodFrames() const { return period_frames_; }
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

  snd_pcm_t* pcm_ = nullptr;
  unsigned rate_hz_ = kRateHz;
  unsigned period_frames_ = kPeriodFrames;
  unsigned buffer_frames_ = kPeriods * kPeriodFrames;
  std::vector<std::int16_t> samples_;  // one period

  std::atomic<bool> gate_{false};
  std::atomic<std::uint32_t> hz_{500};
  double phase_ = 0;  // of the sine, in cycles
  double gain_ = 0;   // 0..1 along the ramp

  std::atomic<bool> stop_{false};
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> audible_{false};
  int wake_fd_ = -1;  // an eventfd: the gate opening while the thread sleeps
  std::thread thread_;
};

// The sidetone for a device name: "none" gives the null speaker, and so does a
// device that cannot be opened (quietly: the station goes on without sound).
std::unique_ptr<HostSpeaker> MakeSpeaker(const std::string& device);

}  // namespace platform::host
