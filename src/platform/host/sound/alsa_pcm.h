// Opening an ALSA stream by name, or from a definition given as text (in the
// form of an asoundrc), quietly: ALSA's complaints would land on the terminal.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace platform::host {

// A stream opened and set up, or the reason there is none: -errno from ALSA,
// -EBUSY for a card another program holds, -ETIMEDOUT for one that did not
// answer in time (or before Stop).
struct PcmOpening {
  snd_pcm_t* pcm = nullptr;
  int error = 0;
};
// Opens a stream with SND_PCM_NONBLOCK, so that a card another program holds
// is refused at once instead of waited for, and runs Setup on it (false: the
// stream is closed, -EINVAL). Both run on a thread of their own, since some
// devices block even so (a plugin on a FIFO): the caller waits until they are
// done, *Stop is set or Timeout_ns has passed, and a stream finished after
// that is closed by that thread. Setup must own what it writes (it may outlive
// the caller's wait). The stream is left non-blocking.
PcmOpening OpenAlsaPcm(const std::string& device, const std::string& config, snd_pcm_stream_t stream,
                       std::function<bool(snd_pcm_t*)> setup, const std::atomic<bool>* stop = nullptr,
                       std::int64_t timeout_ns = INT64_MAX);
// Whether an opening that failed so is worth trying again: the device is
// there, but held or not answering.
inline bool DeviceHeld(int error) { return error == -EBUSY || error == -EAGAIN || error == -ETIMEDOUT; }

// The start of every stream's set-up here: interleaved mono 16-bit samples
// at the rate nearest Rate (set to the one taken). Period and buffer follow.
bool SetMonoS16(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, unsigned& rate);

}  // namespace platform::host
