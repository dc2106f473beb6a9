// The test signal generator: keying, tone, noise, fading, a second carrier.
#include "cwgen/cw_signal.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "support/international_morse.h"

namespace cwgen {

namespace {

// Turns text into a timed list of key edges, the edges into audio samples, and the samples into a
// WAV file; the last part scores a received copy by edit distance. The edge list links the first
// stages: KeyText appends to it, and Render and ReplayText read it without changing it. Render
// walks the list once, forwards, so the edges must come in time order. Random numbers come from a
// generator made afresh in each call, so equal arguments give equal results.
constexpr double kNoiseBandwidthHz = 500;

// splitmix64, and Gaussian numbers from it by Box-Muller: the same noise for a
// seed on every run.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed) {}
  double Gaussian() {
    // Each Box-Muller step yields two numbers; the second waits here, so two draws from Next serve
    // two calls.
    if (spare_ready_) {
      spare_ready_ = false;
      return spare_;
    }
    // The added 1 keeps u1 above zero, where the logarithm would be infinite.
    double u1 = (static_cast<double>(Next() >> 11) + 1) / 9007199254740993.0;
    double u2 = static_cast<double>(Next() >> 11) / 9007199254740992.0;
    double r = std::sqrt(-2 * std::log(u1));
    spare_ = r * std::sin(2 * std::numbers::pi * u2);
    spare_ready_ = true;
    return r * std::cos(2 * std::numbers::pi * u2);
  }
  double Uniform() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }  // [0, 1)

 private:
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
  double spare_ = 0;
  bool spare_ready_ = false;
};

// 0 before the edge's rise, 1 after it, a raised cosine in between.
double Rise(double from_edge_s, double rise_s) {
  // With a zero rise one of these two tests always returns, so the division below is never
  // reached.
  if (from_edge_s <= -rise_s / 2) return 0;
  if (from_edge_s >= rise_s / 2) return 1;
  return 0.5 - 0.5 * std::cos(std::numbers::pi * (from_edge_s + rise_s / 2) / rise_s);
}

}  // namespace

bool KeyText(std::string_view text, double wpm, double spread_percent, double start_s, std::uint32_t seed,
             std::vector<KeyEdge>& edges, double weight_percent) {
  // Wpm must be above zero; 20 wpm gives a dot of 0.06 s.
  const double dot_s = 1.2 / wpm;
  Noise random(seed);
  auto length = [&](double dots, bool mark) {
    // Spread and weight count in dots whatever the element's length: a dash with spread 10 and
    // weight 25 comes out between 3.15 and 3.35 dots.
    double d = dots + (2 * random.Uniform() - 1) * spread_percent / 100 + (mark ? 1 : -1) * weight_percent / 100;
    return std::max(d, 0.5) * dot_s;
  };
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    // A '<' with no '>' after it stays a token of one character.
    if (text[i] == '<' && text.find('>', i) != std::string_view::npos) n = text.find('>', i) - i + 1;
    std::string token(text.substr(i, n));
    for (char& c : token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    tokens.push_back(token);
    i += n;
  }
  bool all_known = true;
  double t = start_s;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // A blank adds no time of its own: the 7-dot gap was added after the character before it, so
    // doubled blanks don't lengthen the pause.
    if (tokens[i] == " ") continue;
    const char* morse = InternationalMorse(tokens[i]);
    if (!morse) {
      all_known = false;
      continue;
    }
    bool word_end = i + 1 >= tokens.size() || tokens[i + 1] == " ";
    for (const char* e = morse; *e; ++e) {
      edges.push_back({t, true});
      t += length(*e == '-' ? 3 : 1, true);
      edges.push_back({t, false});
      t += length(e[1] != '\0' ? 1 : word_end ? 7 : 3, false);
    }
  }
  return all_known;
}

std::vector<float> Render(const std::vector<KeyEdge>& keying, const SignalOptions& o) {
  // Each edge moved to the middle of its rise or fall.
  const double shift_s = o.ramp == Ramp::kInside ? o.rise_ms / 2000 : o.ramp == Ramp::kOutside ? -o.rise_ms / 2000 : 0;
  std::vector<KeyEdge> edges = keying;
  // With kInside and a 5 ms rise, key-down moves 2.5 ms later and key-up 2.5 ms earlier, so a 60
  // ms mark measures 55 ms at half strength.
  for (KeyEdge& e : edges) e.seconds += e.mark ? shift_s : -shift_s;
  const double end_s = (edges.empty() ? 0 : edges.back().seconds) + o.tail_s;
  const std::size_t count = static_cast<std::size_t>(std::ceil(end_s * o.rate_hz));
  // Sigma is relative to the tone's amplitude, and a unit sine has power 1/2. At 8000 Hz and 10 dB
  // the band is 8 times 500 Hz wide, so sigma is sqrt(8 / 20), about 0.63.
  const bool noisy = o.snr_db < 1000;
  // Noise over the whole band (0 to half the rate) with Snr against its part in 500 Hz.
  const double sigma_per_amplitude =
      noisy ? std::sqrt(o.rate_hz / 2 / kNoiseBandwidthHz / (2 * std::pow(10, o.snr_db / 10))) : 0;
  const double carrier_per_amplitude = o.carrier_offset_hz != 0 ? std::pow(10, o.carrier_db / 20) : 0;
  // Leaves room for tone, carrier and four sigma of noise together: a carrier at 0 dB without
  // noise halves the tone from 0.8 to 0.4.
  const double amplitude = o.peak_level / (1 + carrier_per_amplitude + 4 * sigma_per_amplitude);
  const double rise_s = o.rise_ms / 1000;

  Noise noise(o.seed);
  std::vector<float> out(count);
  std::size_t first = 0;  // the first edge whose rise or fall is not over
  double settled = 0, phase = 0, carrier_phase = 0;
  for (std::size_t s = 0; s < count; ++s) {
    const double t = static_cast<double>(s) / o.rate_hz;
    while (first < edges.size() && edges[first].seconds + rise_s / 2 <= t) settled += edges[first++].mark ? 1 : -1;
    // Finished edges are already summed in settled; the loop adds the partial share of those still
    // rising or falling.
    double key = settled;
    for (std::size_t j = first; j < edges.size() && edges[j].seconds - rise_s / 2 < t; ++j)
      key += (edges[j].mark ? 1 : -1) * Rise(t - edges[j].seconds, rise_s);
    // Where ramps overlap, as in a gap shorter than the rise, the sum can leave 0 to 1.
    key = std::clamp(key, 0.0, 1.0);
    double fade = 1;
    // Starts at full strength and is weakest half a period in: 20 dB over 8 s gives a factor of
    // 0.1 at 4 s. Only the tone fades, not the carrier or noise.
    if (o.fade_depth_db > 0)
      fade = std::pow(10, -o.fade_depth_db / 20 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / o.fade_period_s)));
    double v = amplitude * fade * key * std::sin(phase);
    // The phase is accumulated, also while the key is up, so a drifting tone has no jumps. One
    // subtraction is enough to wrap it while the tone stays below the sample rate.
    phase += 2 * std::numbers::pi * (o.tone_hz + o.drift_hz_per_s * t) / o.rate_hz;
    if (phase > 2 * std::numbers::pi) phase -= 2 * std::numbers::pi;
    if (carrier_per_amplitude > 0) {
      v += amplitude * carrier_per_amplitude * std::sin(carrier_phase);
      carrier_phase += 2 * std::numbers::pi * (o.tone_hz + o.carrier_offset_hz) / o.rate_hz;
      if (carrier_phase > 2 * std::numbers::pi) carrier_phase -= 2 * std::numbers::pi;
    }
    if (noisy) v += amplitude * sigma_per_amplitude * noise.Gaussian();
    out[s] = static_cast<float>(std::clamp(v, -1.0, 1.0));
  }
  return out;
}

bool WriteWav(const std::string& path, const std::vector<float>& samples, double rate_hz, SampleFormat format,
              bool stereo, std::string& error) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(rate_hz));
  info.channels = stereo ? 2 : 1;
  int subtype = format == SampleFormat::kPcm8    ? SF_FORMAT_PCM_U8
                : format == SampleFormat::kPcm16 ? SF_FORMAT_PCM_16
                : format == SampleFormat::kPcm24 ? SF_FORMAT_PCM_24
                                                 : SF_FORMAT_FLOAT;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    error = path + ": " + sf_strerror(nullptr);
    return false;
  }
  // Without clipping, samples beyond full scale could wrap round in the integer formats.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  std::vector<float> frames;
  if (stereo) {
    frames.reserve(samples.size() * 2);
    for (float s : samples) {
      frames.push_back(s);
      frames.push_back(0);
    }
  }
  const std::vector<float>& data = stereo ? frames : samples;
  // Counted in frames, not floats: in stereo the data holds twice as many values.
  sf_count_t want = static_cast<sf_count_t>(samples.size());
  bool ok = sf_writef_float(file, data.data(), want) == want;
  if (!ok) error = path + ": " + sf_strerror(file);
  // The close runs even after a failed write, and the first error message is kept.
  if (sf_close(file) != 0 && ok) {
    error = path + ": cannot close";
    ok = false;
  }
  return ok;
}

std::string ReplayText(const std::vector<KeyEdge>& edges) {
  std::string out = "# keying of a generated signal\n";
  // A key-down at 0.06 s becomes "60000 1".
  for (const KeyEdge& e : edges)
    out += std::to_string(std::llround(e.seconds * 1e6)) + (e.mark ? " 1\n" : " 0\n");
  return out;
}

namespace {

// Edits from Sent to Got, blanks left out; with Free_start Got may begin anywhere in Sent.
std::size_t Edits(const std::string& sent, const std::string& got, bool free_start) {
  auto squeezed = [](const std::string& text) {
    std::string out;
    for (char c : text)
      if (c != ' ') out += c;
    return out;
  };
  const std::string a = squeezed(sent), b = squeezed(got);
  // prev[j] holds the fewest edits between the part of Got read so far and a stretch of Sent
  // ending at j. The zero first row makes skipping the start of Sent free: "CQ DE" against "DE"
  // scores 0 that way, 2 otherwise.
  std::vector<std::size_t> prev(a.size() + 1, 0), cur(a.size() + 1);
  if (!free_start)
    for (std::size_t j = 0; j <= a.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= b.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= a.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[j - 1] == b[i - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  // Reading the last column ties the end of Got to the end of Sent, so characters missing there
  // count. An empty Got scores 0 with a free start, otherwise Sent's length without blanks.
  return prev[a.size()];
}

}  // namespace

std::size_t WrongCharacters(const std::string& sent, const std::string& got) { return Edits(sent, got, true); }

std::size_t WrongCharactersOfWhole(const std::string& sent, const std::string& got) { return Edits(sent, got, false); }

}  // namespace cwgen
