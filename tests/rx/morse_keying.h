// Keying of a known text as timed transitions of a line (the replay file's
// form), with PARIS timing and an optional random spread, for the tests that
// feed the receiver whole contacts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/international_morse.h"

namespace rx_test {

// Splits a text into its characters and prosigns; blanks separate words.
inline std::vector<std::string> Tokens(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    if (text[i] == '<') n = text.find('>', i) - i + 1;
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// What the TEXT window shows for a text keyed with clean word gaps: one blank
// per word gap, procedural signs as a blank and their letters, = between blanks.
inline std::string DecodedView(std::string_view text) {
  std::string out;
  for (const std::string& t : Tokens(text)) {
    if (t == " ")
      out += ' ';
    else if (t == "=")
      out += " = ";
    else if (t.front() == '<')
      out += " " + t.substr(1, 2);
    else
      out += t;
  }
  return out + ' ';  // the word gap after the last word
}

struct Transition {
  std::uint64_t micros;
  int level;
};

// Keys Text from Start_us on: dot 1.2 s / wpm, dash 3 dots, gaps 1, 3 and 7
// dots. Each mark and gap is moved by up to Spread_percent of a dot, uniformly
// from a fixed generator, never below half a dot.
inline std::vector<Transition> KeyText(std::string_view text, double wpm, double spread_percent,
                                       std::uint64_t start_us, std::uint32_t seed = 12345) {
  const double dot_us = 1.2e6 / wpm;
  std::uint32_t state = seed;
  auto jitter = [&]() {
    state = state * 1664525u + 1013904223u;  // a plain LCG: the same numbers on every platform
    return (static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0) * spread_percent / 100.0;
  };
  auto length = [&](double dots) {
    double d = dots + jitter();
    return static_cast<std::uint64_t>((d < 0.5 ? 0.5 : d) * dot_us + 0.5);
  };
  std::vector<Transition> out;
  double t = static_cast<double>(start_us);
  std::vector<std::string> tokens = Tokens(text);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == " ") continue;
    const char* morse = InternationalMorse(tokens[i]);
    for (const char* e = morse; *e; ++e) {
      out.push_back({static_cast<std::uint64_t>(t), 1});
      t += static_cast<double>(length(*e == '-' ? 3 : 1));
      out.push_back({static_cast<std::uint64_t>(t), 0});
      bool last_element = e[1] == '\0';
      bool word_end = i + 1 >= tokens.size() || tokens[i + 1] == " ";
      t += static_cast<double>(length(!last_element ? 1 : word_end ? 7 : 3));
    }
  }
  return out;
}

// Runs of equal level of a keyed line, in ticks.
struct LineRun {
  bool mark;
  std::uint64_t ticks;
};

template <typename LevelAt>  // bool(std::uint64_t tick)
std::vector<LineRun> RunsOf(LevelAt level_at, std::uint64_t first_tick, std::uint64_t last_tick) {
  std::vector<LineRun> runs;
  for (std::uint64_t t = first_tick; t <= last_tick; ++t) {
    bool mark = level_at(t);
    if (runs.empty() || runs.back().mark != mark)
      runs.push_back({mark, 1});
    else
      ++runs.back().ticks;
  }
  return runs;
}

// Reads clean keying back into text by the lengths of its runs: marks under two
// dots are dots, gaps under two dots separate elements, under five letters.
// The first and last runs are taken as incomplete and left out; an unknown
// character reads as '#'.
inline std::string ReadKeying(const std::vector<LineRun>& runs, double dot_ticks) {
  std::string text, morse;
  auto flush = [&]() {
    if (morse.empty()) return;
    std::string found = "#";
    for (std::string_view token : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P",
                                   "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "0", "1", "2", "3", "4", "5",
                                   "6", "7", "8", "9", "/", "?", ",", ".", "=", "<AR>", "<KN>", "<SK>", "<BK>"})
      if (morse == InternationalMorse(token)) found = token;
    text += found;
    morse.clear();
  };
  for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
    double dots = static_cast<double>(runs[i].ticks) / dot_ticks;
    if (runs[i].mark) {
      morse += dots < 2 ? '.' : '-';
    } else if (dots >= 2) {
      flush();
      if (dots >= 5) text += ' ';
    }
  }
  flush();
  return text;
}

inline std::string ReplayText(const std::vector<Transition>& transitions) {
  std::string out = "# keyed by the test\n";
  for (const Transition& tr : transitions) out += std::to_string(tr.micros) + " " + std::to_string(tr.level) + "\n";
  return out;
}

}  // namespace rx_test
