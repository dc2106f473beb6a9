// Test signals for the audio receive lines: a keyed tone with raised-cosine
// edges, white noise at an SNR in 500 Hz, slow fading, a second carrier and a
// drifting tone, written as WAV files. Used by the tests, the benchmarks and
// the zeltrix-cwgen tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cwgen {

// One change of the key: from Seconds on, key down (Mark) or up.
struct KeyEdge {
  double seconds;
  bool mark;
};

// Keys Text (blanks between words, procedural signs as "<AR>") from Start_s
// on with PARIS timing: dot 1.2 s / wpm, dash 3 dots, gaps 1, 3 and 7 dots,
// each moved by up to Spread_percent of a dot, never below half a dot.
// Weight_percent of a dot is added to every mark and taken from every gap
// (0: 50 % weight; +25 a heavy sender, -25 a light one).
// Characters without Morse are skipped; false when there were any.
bool KeyText(std::string_view text, double wpm, double spread_percent, double start_s, std::uint32_t seed,
             std::vector<KeyEdge>& edges, double weight_percent = 0);

// Where each edge's rise or fall lies against the key change: centred on it
// (the tone is at half strength at the change), inside the element (the
// rise starts at key down, the fall ends at key up, as many keyers shape
// it: at half strength marks are one rise short) or outside it.
enum class Ramp { kCentred, kInside, kOutside };

struct SignalOptions {
  double rate_hz = 8000;
  double tone_hz = 600;
  double rise_ms = 5;            // each edge's raised-cosine rise or fall ...
  Ramp ramp = Ramp::kCentred;    // ... placed so against the key change
  double snr_db = 1000;          // key-down tone against the noise in 500 Hz; 1000: no noise
  double fade_depth_db = 0;      // slow fading down to this far below the full tone, and back
  double fade_period_s = 8;
  double drift_hz_per_s = 0;     // the tone moves this fast from Tone_hz
  double carrier_offset_hz = 0;  // a steady second carrier there (0: none) ...
  double carrier_db = 0;         // ... this strong against the tone
  double tail_s = 1;             // silence (or noise) after the last edge
  double peak_level = 0.8;       // the loudest sum reaches about this (of full scale)
  std::uint32_t seed = 1;
};

// The samples, mono, from 0 s to the last edge plus the tail.
std::vector<float> Render(const std::vector<KeyEdge>& edges, const SignalOptions& options);

enum class SampleFormat { kPcm8, kPcm16, kPcm24, kFloat };
// Writes a WAV file; with Stereo the right channel is silent. False with Error.
bool WriteWav(const std::string& path, const std::vector<float>& samples, double rate_hz, SampleFormat format,
              bool stereo, std::string& error);

// The keying as a replay file: "<microseconds> <level>" lines.
std::string ReplayText(const std::vector<KeyEdge>& edges);

// A copy scored against what was sent: the characters wrong in Got (edits)
// against the tail of Sent it best matches, blanks left out. A copy starts at
// the receiver's lock, somewhere in the text, and ends with it.
std::size_t WrongCharacters(const std::string& sent, const std::string& got);
// The same against the whole of Sent, for a copy that has no lock to wait for.
std::size_t WrongCharactersOfWhole(const std::string& sent, const std::string& got);

}  // namespace cwgen
