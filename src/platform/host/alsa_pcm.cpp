// The shared opening of the sidetone's and the audio line's ALSA streams.
#include "platform/host/alsa_pcm.h"

namespace platform::host {

namespace {

// ALSA hands its messages to this handler in place of printing them on stderr; the empty body
// drops them.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

snd_pcm_t* OpenAlsaPcm(const std::string& device, const std::string& config, snd_pcm_stream_t stream) {
  snd_lib_error_set_handler(Quiet);
  snd_pcm_t* pcm = nullptr;
  int r;
  if (config.empty()) {
    r = snd_pcm_open(&pcm, device.c_str(), stream, 0);
  } else {
    // The text goes into a configuration tree of its own, and the device name is looked up there.
    // R carries the first failure past the remaining steps, so the two releases below run on
    // success and failure alike.
    snd_config_t* top = nullptr;
    snd_input_t* in = nullptr;
    r = snd_config_top(&top);
    if (r >= 0) r = snd_input_buffer_open(&in, config.data(), static_cast<ssize_t>(config.size()));
    if (r >= 0) r = snd_config_load(top, in);
    if (r >= 0) r = snd_pcm_open_lconf(&pcm, device.c_str(), stream, 0, top);
    if (in) snd_input_close(in);
    if (top) snd_config_delete(top);
  }
  return r < 0 ? nullptr : pcm;
}

}  // namespace platform::host
