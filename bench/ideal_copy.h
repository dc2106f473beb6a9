// A reference for the copy benchmarks: an ideal detector that knows the
// sender's timing (every element's start and end, read off the clean
// recording) and the tone's strength, and only decides mark or space for each
// element from the noisy one, by the tone's magnitude over it.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "support/international_morse.h"

namespace bench {

// The characters decoded (procedural signs as their letters, no blanks)
// from Noisy, which holds Clean times Gain with the noise.
inline std::string IdealCopy(const std::vector<float>& clean, const std::vector<float>& noisy, double gain, double rate_hz,
                             double tone_hz, double wpm) {
  // The clean tone's magnitude over each period, and where it stands above half its peak.
  const auto period = static_cast<std::size_t>(std::lround(rate_hz / tone_hz * 2));
  std::vector<float> envelope(clean.size(), 0.0f);
  float peak = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    float m = 0;
    for (std::size_t k = i >= period ? i - period : 0; k <= i; ++k) m = std::max(m, std::fabs(clean[k]));
    envelope[i] = m;
    peak = std::max(peak, m);
  }
  struct Element {
    std::size_t from, to;
    bool mark;
  };
  std::vector<Element> elements;
  const float floor = 0.02f * peak;  // a fade's bottom is still a mark
  bool level = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const bool on = envelope[i] > floor;
    if (on == level) continue;
    if (i > start && (level || !elements.empty())) elements.push_back({start, i, level});
    level = on;
    start = i;
  }
  // Each element decided by the tone's magnitude over it against half the
  // clean tone's own there.
  auto magnitude = [&](const std::vector<float>& x, const Element& e) {
    std::complex<double> sum{};
    for (std::size_t i = e.from; i < e.to; ++i)
      sum += static_cast<double>(x[i]) * std::polar(1.0, -2 * std::numbers::pi * tone_hz * static_cast<double>(i) / rate_hz);
    return std::abs(sum) / static_cast<double>(e.to - e.from);
  };
  std::vector<Element> heard;
  for (std::size_t k = 0; k < elements.size(); ++k) {
    const Element& e = elements[k];
    const Element& mark = e.mark ? e : elements[k > 0 ? k - 1 : k + 1];
    const bool on = magnitude(noisy, e) > gain * magnitude(clean, mark) / 2;
    if (!heard.empty() && heard.back().mark == on)
      heard.back().to = e.to;
    else
      heard.push_back({e.from, e.to, on});
  }
  static const char* const kTokens[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N",
                                        "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "0", "1",
                                        "2", "3", "4", "5", "6", "7", "8", "9", "/", "?", ",", ".", "=", "<AR>",
                                        "<KN>", "<SK>", "<BK>"};
  const double dot = 1.2 / wpm * rate_hz;
  std::string out, pattern;
  auto flush = [&] {
    if (pattern.empty()) return;
    std::string found = "*";
    for (const char* t : kTokens)
      if (pattern == InternationalMorse(t)) found = t[0] == '<' ? std::string(t + 1, 2) : t;
    out += found;
    pattern.clear();
  };
  for (const Element& e : heard) {
    const double dots = static_cast<double>(e.to - e.from) / dot;
    if (e.mark)
      pattern += dots >= 2 ? '-' : '.';
    else if (dots >= 2)
      flush();
  }
  flush();
  return out;
}

}  // namespace bench
