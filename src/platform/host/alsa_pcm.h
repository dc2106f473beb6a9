// Opening an ALSA stream by name, or from a definition given as text (in the
// form of an asoundrc), quietly: ALSA's complaints would land on the terminal.
#pragma once

#include <alsa/asoundlib.h>

#include <string>

namespace platform::host {

// A stream in blocking mode, or null when there is none by that name.
snd_pcm_t* OpenAlsaPcm(const std::string& device, const std::string& config, snd_pcm_stream_t stream);

}  // namespace platform::host
