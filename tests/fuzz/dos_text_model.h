// The DOS line rules (CR, CR LF and a lone LF end a line; Ctrl-Z ends the
// file) as the fuzz targets' model of a text file's lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The lines a reader that reads while not at the end gets from a DOS text
// file, each cut to Max characters: the model the loader is held against.
inline std::vector<std::string> DosLines(const std::uint8_t* data, std::size_t size, std::size_t max) {
  std::vector<std::string> lines;
  std::string line;
  bool started = false;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t c = data[i];
    if (c == 0x1A) break;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      started = false;
      continue;
    }
    if (c == '\r') {
      lines.push_back(line);
      line.clear();
      started = false;
      if (i + 1 < size && data[i + 1] == '\n') ++i;
      continue;
    }
    started = true;
    if (line.size() < max) line.push_back(static_cast<char>(c));
  }
  if (started) lines.push_back(line);
  return lines;
}

// Ends the run with the reader's name and what broke.
inline void Check(bool ok, const char* reader, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", reader, what);
  std::abort();
}
