// Opening an ALSA stream by name, or from a definition given as text (in the
// form of an asoundrc), quietly: ALSA's complaints would land on the terminal.
#pragma once

#include <alsa/asoundlib.h>

#include <string>

namespace platform::host {

// A stream in blocking mode, or null when there is none by that name.
snd_pcm_t* OpenAlsaPcm(const std::string& device, const std::string& config, snd_pcm_stream_t stream);

// The start of every stream's set-up here: interleaved mono 16-bit samples
// at the rate nearest Rate (set to the one taken). Period and buffer follow.
bool SetMonoS16(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, unsigned& rate);

}  // namespace platform::host
