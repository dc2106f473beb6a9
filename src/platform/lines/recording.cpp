// A recording named on the command line: a sound file or a replay file, told
// apart by the file's first bytes (or a .wav name): a replay file is text.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/lines/line_sources.h"

namespace platform {

namespace {

// Text has no NUL and no control byte but tab, line ends and form feed;
// every sound file's header has some within its first bytes (UTF-8 in a
// replay file's comments is text).
bool LooksLikeText(const unsigned char* bytes, std::size_t n) {
  return std::all_of(bytes, bytes + n, [](unsigned char c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\f'; });
}

bool LooksLikeSound(const std::string& path) {
  std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : "";
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  if (tail == ".wav") return true;
  std::string error;
  int fd = OpenRegularFile(path, "", error);
  if (fd < 0) return false;  // the replay reader gives the error
  unsigned char head[64];
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  return n > 0 && !LooksLikeText(head, static_cast<std::size_t>(n));
}

}  // namespace

std::unique_ptr<RecordingLine> OpenRecording(const std::string& path, std::uint8_t line_bit, double tone_hz,
                                             std::string& error) {
  if (LooksLikeSound(path)) {
    WavOptions w;
    w.path = path;
    w.line_bit = line_bit;
    w.tone_hz = tone_hz;
    return MakeWavRecording(w, error);
  }
  ReplayOptions r;
  r.path = path;
  r.line_bit = line_bit;
  return MakeReplayRecording(r, error);
}

}  // namespace platform
