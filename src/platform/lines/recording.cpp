// A recording named on the command line: a WAV file or a replay file, told
// apart by the file's first bytes or its name.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/lines/line_sources.h"

namespace platform {

namespace {

bool LooksLikeWav(const std::string& path) {
  std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : "";
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  if (tail == ".wav") return true;
  std::string error;
  int fd = OpenRegularFile(path, "", error);
  if (fd < 0) return false;  // the replay reader gives the error
  char head[4] = {};
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  return n == 4 && (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0);
}

}  // namespace

std::unique_ptr<RecordingLine> OpenRecording(const std::string& path, std::uint8_t line_bit, std::string& error) {
  if (LooksLikeWav(path)) {
    WavOptions w;
    w.path = path;
    w.line_bit = line_bit;
    return MakeWavRecording(w, error);
  }
  ReplayOptions r;
  r.path = path;
  r.line_bit = line_bit;
  return MakeReplayRecording(r, error);
}

}  // namespace platform
