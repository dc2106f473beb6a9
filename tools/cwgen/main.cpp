// zeltrix-cwgen: makes a WAV file of keyed CW for the `wav` receive line, and
// optionally the same keying as a replay file.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "cwgen/cw_signal.h"

namespace {

// Command line front end: reads the options into signal settings, keys the text, renders it and
// writes the WAV file, then the replay file if asked for. Options are handled strictly left to
// right, so a later one overrides an earlier one, and the first bad one ends the run before
// anything is written. The exit code is 2 for a usage error, 1 when a file cannot be written and 0
// otherwise.
constexpr const char* kUsage =
    "Usage: zeltrix-cwgen [options] OUT.wav\n"
    "Makes a recording of keyed CW for a `wav` receive line.\n"
    "\n"
    "  --text TEXT        what to key (default: a short CQ call)\n"
    "  --wpm N            speed, PARIS timing (default 20)\n"
    "  --spread PERCENT   random timing spread in percent of a dot (default 0)\n"
    "  --weight PERCENT   every mark PERCENT of a dot longer and every gap as much\n"
    "                     shorter, -30 to +30 (default 0: 50 % weight)\n"
    "  --tone HZ          tone (default 600)\n"
    "  --rise MS          each edge's raised-cosine rise or fall, centred on the\n"
    "                     key change (default 5)\n"
    "  --ramp MS[,WHERE]  the rise or fall inside the element (WHERE inside, the\n"
    "                     default, as many keyers shape it) or outside it\n"
    "  --snr DB           white noise, the tone this far above the noise in 500 Hz\n"
    "  --fade DB[,S]      slow fading down by DB and back every S seconds (default 8)\n"
    "  --carrier HZ[,DB]  a steady second carrier HZ from the tone, DB against it\n"
    "  --drift HZ         the tone moves HZ per second\n"
    "  --rate HZ          sample rate, 8000 to 96000 (default 8000)\n"
    "  --format F         pcm8, pcm16 (default), pcm24 or float\n"
    "  --stereo           two channels, the signal on the left\n"
    "  --seed N           noise and spread seed (default 1)\n"
    "  --replay FILE      also write the keying as a replay file\n";

// The whole string must be a number: "20" passes, while "20x" and an empty string fail. The
// decimal sign is a point in every locale.
bool Number(std::string_view s, double& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// "A" or "A,B": B keeps its default when not given.
bool Pair(std::string_view s, double& a, double& b) {
  std::size_t comma = s.find(',');
  if (comma == std::string_view::npos) return Number(s, a);
  // A comma demands a second number, so "20," is refused.
  return Number(s.substr(0, comma), a) && Number(s.substr(comma + 1), b);
}

}  // namespace

int main(int argc, char** argv) {
  cwgen::SignalOptions signal;
  std::string text = "CQ CQ CQ DE G9IZM G9IZM K", out, replay;
  double wpm = 20, spread = 0, seed = 1, weight = 0;
  cwgen::SampleFormat format = cwgen::SampleFormat::kPcm16;
  bool stereo = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Must come before the check for a value, since this option takes none.
    if (arg == "--stereo") {
      stereo = true;
      continue;
    }
    // Option values are consumed together with their option below, so a word that reaches this
    // point without "--" is the output name.
    if (arg.substr(0, 2) != "--") {
      if (!out.empty()) {
        std::fprintf(stderr, "zeltrix-cwgen: one output file only (try --help)\n");
        return 2;
      }
      out = arg;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "zeltrix-cwgen: %s needs a value\n", argv[i]);
      return 2;
    }
    // Taken as it stands, so negative numbers work. From here on argv[i] is the value and argv[i -
    // 1] the option, which the messages below rely on.
    std::string_view value = argv[++i];
    bool ok = true;
    if (arg == "--text") text = value;
    else if (arg == "--wpm") ok = Number(value, wpm) && wpm >= 1 && wpm <= 100;
    else if (arg == "--spread") ok = Number(value, spread) && spread >= 0 && spread <= 100;
    else if (arg == "--tone") ok = Number(value, signal.tone_hz) && signal.tone_hz > 0;
    else if (arg == "--weight") ok = Number(value, weight) && weight >= -30 && weight <= 30;
    else if (arg == "--rise") {
      // Shares its duration with --ramp; whichever comes last sets both length and placement.
      ok = Number(value, signal.rise_ms) && signal.rise_ms >= 0;
      signal.ramp = cwgen::Ramp::kCentred;
    } else if (arg == "--ramp") {
      std::size_t comma = value.find(',');
      // "5" alone means inside and "5,outside" names the place. Without a comma the substr below
      // takes the whole value as the number.
      std::string_view where = comma == std::string_view::npos ? "inside" : value.substr(comma + 1);
      ok = Number(value.substr(0, comma), signal.rise_ms) && signal.rise_ms >= 0 &&
           (where == "inside" || where == "outside");
      signal.ramp = where == "outside" ? cwgen::Ramp::kOutside : cwgen::Ramp::kInside;
    }
    else if (arg == "--snr") ok = Number(value, signal.snr_db);
    else if (arg == "--fade") ok = Pair(value, signal.fade_depth_db, signal.fade_period_s) && signal.fade_period_s > 0;
    else if (arg == "--carrier") ok = Pair(value, signal.carrier_offset_hz, signal.carrier_db);
    else if (arg == "--drift") ok = Number(value, signal.drift_hz_per_s);
    else if (arg == "--rate") ok = Number(value, signal.rate_hz) && signal.rate_hz >= 8000 && signal.rate_hz <= 96000;
    else if (arg == "--seed") ok = Number(value, seed) && seed >= 0;
    else if (arg == "--replay") replay = value;
    else if (arg == "--format") {
      if (value == "pcm8") format = cwgen::SampleFormat::kPcm8;
      else if (value == "pcm16") format = cwgen::SampleFormat::kPcm16;
      else if (value == "pcm24") format = cwgen::SampleFormat::kPcm24;
      else if (value == "float") format = cwgen::SampleFormat::kFloat;
      else ok = false;
    } else {
      std::fprintf(stderr, "zeltrix-cwgen: unknown option %s (try --help)\n", argv[i - 1]);
      return 2;
    }
    // One check serves every option above; a branch only has to clear ok.
    if (!ok) {
      std::fprintf(stderr, "zeltrix-cwgen: bad value '%s' for %s\n", argv[i], argv[i - 1]);
      return 2;
    }
  }
  if (out.empty()) {
    // Goes to stderr with code 2, whereas --help prints the same text to stdout and succeeds.
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Number yields doubles, so the seed is cut to a whole number here: 2.7 becomes 2. The same seed
  // drives both timing spread and noise.
  signal.seed = static_cast<std::uint32_t>(seed);
  std::vector<cwgen::KeyEdge> edges;
  // Keying starts at 0.5 s, which leaves half a second of lead-in before the first mark. Unknown
  // characters bring only a warning; the files are still written.
  if (!cwgen::KeyText(text, wpm, spread, 0.5, signal.seed, edges, weight))
    std::fprintf(stderr, "zeltrix-cwgen: characters without Morse were left out\n");
  std::string error;
  // The rate passed here must be the one Render used, or pitch and speed would be off on playback.
  if (!cwgen::WriteWav(out, cwgen::Render(edges, signal), signal.rate_hz, format, stereo, error)) {
    std::fprintf(stderr, "zeltrix-cwgen: %s\n", error.c_str());
    return 1;
  }
  if (!replay.empty()) {
    // Binary mode keeps the line ends as plain newlines on every platform.
    std::ofstream r(replay, std::ios::binary);
    r << cwgen::ReplayText(edges);
    // Flushing forces buffered data out, so a write error shows here and not unnoticed in the
    // destructor. A file that could not be opened fails this test too.
    if (!r.flush()) {
      std::fprintf(stderr, "zeltrix-cwgen: %s: cannot write\n", replay.c_str());
      return 1;
    }
  }
  return 0;
}
