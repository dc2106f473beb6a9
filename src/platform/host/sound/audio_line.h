// A COM port's receive line from a sound card: the receiver's audio captured
// through ALSA, heard by the tone detector on a thread of the line's own; the
// tick plays the levels out as they were heard, a constant delay later.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "platform/lines/tone_detector.h"

typedef struct _snd_pcm snd_pcm_t;

namespace platform::host {

class AudioLine final : public LineBackend {
 public:
  static constexpr unsigned kRateHz = 8000;  // asked for; the device may give another
  static constexpr std::int64_t kReopenNs = 500'000'000;
  // 50 ms of audio a read: fewer wake-ups cost less than ALSA and the thread
  // at 20 ms; the level comes that much later, by a constant.
  static constexpr int kPeriodsPerSecond = 20;
  static constexpr int kStallMs = 1000;          // no audio this long: the device is gone
  static constexpr int kWaitSliceMs = 50;        // a stop is seen within this
  // The level reaches the tick this long after its audio was captured, the
  // same for every edge: one read plus room for a late wake-up. Levels come
  // a read at a time, and are played out at the times they were heard.
  static constexpr std::int64_t kPlayoutDelayNs = 80'000'000;
  static constexpr std::size_t kEdges = 4096;  // level changes waiting for their time

  // Tone_hz 0: `tone auto`. Config, when given, defines the device (text in
  // the form of an asoundrc), as the tests do.
  AudioLine(std::string device, double tone_hz, std::uint8_t line_bit, std::string config = "",
            unsigned rate_hz = kRateHz);
  ~AudioLine() override;
  AudioLine(const AudioLine&) = delete;
  AudioLine& operator=(const AudioLine&) = delete;

  void Start();
  void Stop();

  // The level heard kPlayoutDelayNs ago; constant time, no allocation.
  std::uint8_t ModemStatus(std::uint64_t tick) override;
  void ModemControl(std::uint8_t, std::uint64_t) override {}
  // Heard by the capture thread at its next read.
  void SearchTone(std::uint64_t) override { search_.store(true, std::memory_order_relaxed); }

  // The thread's steps, for the tests: opening the device, and reading one
  // period into the detector. False when the device failed (it is closed then)
  // or held (Open), or at a stop.
  bool Open(std::int64_t timeout_ns = INT64_MAX);
  bool ReadPeriod();
  void Close();
  // Why the latest opening failed: PcmOpening's error, or 0.
  int OpenError() const { return open_error_; }
  // At the start, for a device named in MACHINE.INI: opens it once and lets
  // it go again; 0, or why it cannot be opened (see DeviceHeld).
  static constexpr std::int64_t kStartWaitNs = 500'000'000;
  int Probe();

  // For the tests: the clock both the capture and the playout read, the
  // host's monotonic one where not set.
  void SetClock(std::int64_t (*now_ns)()) { now_ns_ = now_ns; }
  static std::int64_t MonotonicNs();

  bool IsOpen() const { return pcm_ != nullptr; }
  snd_pcm_t* Pcm() const { return pcm_; }  // for the tests: a stream to break under the line
  unsigned RateHz() const { return rate_hz_; }
  const ToneDetector* Detector() const { return detector_.get(); }
  std::uint64_t Failures() const { return failures_.load(std::memory_order_relaxed); }
  std::uint64_t FramesRead() const { return frames_read_.load(std::memory_order_relaxed); }

 private:
  struct Edge {
    std::int64_t stream_ns;  // when it was heard, on the stream's own clock
    bool mark;
  };
  void Fail();
  void Run();
  void PushEdge(std::int64_t stream_ns, bool mark);

  std::string device_, config_;
  double tone_hz_;
  std::uint8_t line_bit_;
  unsigned asked_rate_hz_, rate_hz_ = 0, period_frames_ = 0;
  snd_pcm_t* pcm_ = nullptr;
  int open_error_ = 0;
  std::unique_ptr<ToneDetector> detector_;
  std::vector<std::int16_t> raw_;
  std::vector<float> samples_;

  std::int64_t (*now_ns_)();
  // The thread's: audio time heard so far, over every opening, and that
  // time at the latest opening; the last level queued.
  std::int64_t stream_ns_ = 0, opened_at_ns_ = 0;
  std::uint64_t frames_since_open_ = 0;
  bool queued_mark_ = false, fresh_ = false;
  // Host time minus stream time, at its lowest: a late wake-up does not move
  // it, a slowly drifting sound card clock does, a little every read.
  static constexpr std::int64_t kNoOrigin = INT64_MIN;
  std::atomic<std::int64_t> origin_ns_{kNoOrigin};
  std::unique_ptr<Edge[]> edges_;
  std::atomic<std::size_t> edge_head_{0}, edge_tail_{0};
  std::atomic<std::uint64_t> edges_lost_{0};
  bool mark_ = false;  // the consumer's: the level it last played out

  std::atomic<std::uint64_t> failures_{0}, frames_read_{0};
  std::atomic<bool> search_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace platform::host
