// The shared opening of the sidetone's and the audio line's ALSA streams.
#include "platform/host/sound/alsa_pcm.h"

namespace platform::host {

namespace {

void Quiet(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

snd_pcm_t* OpenAlsaPcm(const std::string& device, const std::string& config, snd_pcm_stream_t stream) {
  snd_lib_error_set_handler(Quiet);
  snd_pcm_t* pcm = nullptr;
  int r;
  if (config.empty()) {
    r = snd_pcm_open(&pcm, device.c_str(), stream, 0);
  } else {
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

bool SetMonoS16(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, unsigned& rate) {
  return snd_pcm_hw_params_any(pcm, hw) >= 0 &&
         snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
         snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16) >= 0 &&
         snd_pcm_hw_params_set_channels(pcm, hw, 1) >= 0 && snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) >= 0;
}

}  // namespace platform::host
