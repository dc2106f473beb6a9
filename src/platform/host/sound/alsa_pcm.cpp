// The shared opening of the sidetone's and the audio line's ALSA streams.
#include "platform/host/sound/alsa_pcm.h"

#include <time.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::host {

namespace {

// Runs an ALSA open and the caller's set-up on a detached thread and passes the outcome back
// through a shared, mutex-guarded record. Under that mutex either the thread marks the attempt
// done or the caller marks it abandoned, so a stream has one owner. SetMonoS16 is the part of the
// set-up a callback can begin with.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

int OpenNow(const std::string& device, const std::string& config, snd_pcm_stream_t stream, snd_pcm_t*& pcm) {
  if (config.empty()) return snd_pcm_open(&pcm, device.c_str(), stream, SND_PCM_NONBLOCK);
  // A private configuration tree, so the definition is looked up without touching ALSA's global
  // one. Each step runs only if those before it succeeded, while both clean-ups run either way.
  snd_config_t* top = nullptr;
  snd_input_t* in = nullptr;
  int r = snd_config_top(&top);
  if (r >= 0) r = snd_input_buffer_open(&in, config.data(), static_cast<ssize_t>(config.size()));
  if (r >= 0) r = snd_config_load(top, in);
  if (r >= 0) r = snd_pcm_open_lconf(&pcm, device.c_str(), stream, SND_PCM_NONBLOCK, top);
  if (in) snd_input_close(in);
  if (top) snd_config_delete(top);
  return r;
}

// What the opening thread and its caller share; whoever comes last frees it.
struct Attempt {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false, abandoned = false;
  PcmOpening result;
};

}  // namespace

PcmOpening OpenAlsaPcm(const std::string& device, const std::string& config, snd_pcm_stream_t stream,
                       std::function<bool(snd_pcm_t*)> setup, const std::atomic<bool>* stop,
                       std::int64_t timeout_ns) {
  snd_lib_error_set_handler(Quiet);
  auto attempt = std::make_shared<Attempt>();
  // Everything is captured by value because the thread may outlive the caller's references.
  std::thread([attempt, device, config, stream, setup = std::move(setup)] {
    PcmOpening got;
    got.error = OpenNow(device, config, stream, got.pcm);
    if (got.error < 0) {
      got.pcm = nullptr;
    } else if (!setup(got.pcm)) {
      snd_pcm_close(got.pcm);
      got = {nullptr, -EINVAL};
    }
    std::lock_guard<std::mutex> lock(attempt->mutex);
    // Nobody is left to take the stream, so it is closed here.
    if (attempt->abandoned) {
      if (got.pcm) snd_pcm_close(got.pcm);
      return;
    }
    attempt->result = got;
    attempt->done = true;
    attempt->done_cv.notify_one();
  }).detach();

  // Stop is looked at every 20 ms; the wait itself is woken by the thread.
  const auto until = timeout_ns == INT64_MAX ? std::chrono::steady_clock::time_point::max()
                                             : std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeout_ns);
  std::unique_lock<std::mutex> lock(attempt->mutex);
  while (!attempt->done) {
    if ((stop && stop->load()) || std::chrono::steady_clock::now() >= until) {
      attempt->abandoned = true;
      return {nullptr, -ETIMEDOUT};
    }
    auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    // Setting the stop flag notifies nobody, hence the slices; a 50 ms timeout waits about 20, 20
    // and 10 ms.
    attempt->done_cv.wait_until(lock, std::min(slice, until));
  }
  return attempt->result;
}

// Only narrows hw, stopping at the first refusal; the caller still has to install it with
// snd_pcm_hw_params.
bool SetMonoS16(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, unsigned& rate) {
  return snd_pcm_hw_params_any(pcm, hw) >= 0 &&
         snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
         snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16) >= 0 &&
         snd_pcm_hw_params_set_channels(pcm, hw, 1) >= 0 && snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) >= 0;
}

}  // namespace platform::host
