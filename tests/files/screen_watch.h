// Test helpers for modal screens: a timer handler that keeps a copy of the
// screen at every tick (so a test can look at a popup while it waits for its
// key), and files that are listed but cannot be opened or read.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/station.h"
#include "platform/hardware.h"
#include "platform/sim_machine.h"
#include "platform/video.h"

namespace testing_files {

// Installed on vector 8. A key scripted at tick T is delivered just before
// tick T runs, so At(T) is the screen while the station waited for that key.
class ScreenWatch {
 public:
  // With a station, its Mode is kept at every tick as well.
  explicit ScreenWatch(const Station* station = nullptr) : station_(station) {
    SetTimerVector(platform::Vector{&ScreenWatch::OnTick, this});
  }

  bool Has(std::uint64_t tick) const { return tick < shots_.size() && !shots_[tick].empty(); }
  std::uint8_t Char(std::uint64_t tick, int x, int y) const { return Cell(tick, x, y, 0); }
  std::uint8_t Attr(std::uint64_t tick, int x, int y) const { return Cell(tick, x, y, 1); }
  int ModeAt(std::uint64_t tick) const { return tick < modes_.size() ? modes_[tick] : -1; }
  std::string Text(std::uint64_t tick, int y, int x1 = 1, int x2 = 80) const {
    std::string s;
    for (int x = x1; x <= x2; ++x) s.push_back(static_cast<char>(Char(tick, x, y)));
    return s;
  }

 private:
  static void OnTick(void* context) {
    auto* self = static_cast<ScreenWatch*>(context);
    const std::uint8_t* mem = platform::ActiveVideoMemory();
    self->shots_.emplace_back(mem, mem + platform::kScreenBytes);
    self->modes_.push_back(self->station_ ? self->station_->Mode : -1);
    AcknowledgeInterrupt();
  }
  std::uint8_t Cell(std::uint64_t tick, int x, int y, int byte) const {
    if (!Has(tick)) return 0;
    return shots_[tick][((y - 1) * platform::kScreenColumns + (x - 1)) * 2 + byte];
  }
  // Index 0 stands for "before the first tick" and stays empty.
  const Station* station_;
  std::vector<std::vector<std::uint8_t>> shots_{1};
  std::vector<int> modes_{-1};
};

// Scripts keys from text, extended keys written as {UP}, {DOWN}, {DEL}, {F1},
// {LEFT}; "\r" is Enter, "\x1B" Esc and "\b" Backspace.
inline void TypeKeys(platform::SimMachine& sim, std::string_view keys, std::uint64_t at = 0) {
  struct Named {
    std::string_view name;
    std::uint8_t scan;
  };
  static constexpr Named kNamed[] = {{"{UP}", platform::kKeyUp}, {"{DOWN}", platform::kKeyDown},
                                     {"{DEL}", platform::kKeyDel}, {"{F1}", platform::kKeyF1},
                                     {"{LEFT}", platform::kKeyLeft}};
  while (!keys.empty()) {
    bool named = false;
    for (const Named& n : kNamed) {
      if (keys.substr(0, n.name.size()) == n.name) {
        sim.Extended(n.scan, at);
        keys.remove_prefix(n.name.size());
        named = true;
        break;
      }
    }
    if (!named) {
      sim.Key(keys[0], at);
      keys.remove_prefix(1);
    }
  }
}

inline std::string PathIn(const platform::SimMachine& sim, const std::string& name) {
  return sim.Directory() + "/" + name;
}

inline bool OpensForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A listed file that refuses to open. Mode 000 is enough for an ordinary user;
// root opens anything, so it gets a link to a write-only kernel file instead.
// False when neither works here.
inline bool MakeUnopenable(platform::SimMachine& sim, const std::string& name) {
  std::string path = PathIn(sim, name);
  sim.WriteFile(name, "!1\r\nSECRET\r\n");
  ::chmod(path.c_str(), 0);
  if (!OpensForReading(path)) return true;
  ::unlink(path.c_str());
  for (const char* target : {"/proc/sys/vm/drop_caches", "/proc/sys/vm/compact_memory"}) {
    if (::symlink(target, path.c_str()) == 0 && !OpensForReading(path)) return true;
    ::unlink(path.c_str());
  }
  return false;
}

// A listed file that opens but whose first read fails: this process's memory,
// read from address 0, which is never mapped.
inline bool MakeUnreadable(platform::SimMachine& sim, const std::string& name) {
  std::string path = PathIn(sim, name);
  if (::symlink("/proc/self/mem", path.c_str()) != 0) return false;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char c;
  bool fails = ::read(fd, &c, 1) < 0;
  ::close(fd);
  return fails;
}

}  // namespace testing_files
