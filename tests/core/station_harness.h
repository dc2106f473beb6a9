// Test helpers for a whole station on the simulated machine: start-up past the
// help popup, and a look at the screen while the station waits for a key.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/startup.h"
#include "core/station.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/sim_machine.h"
#include "platform/video.h"

namespace harness {

// Start-up ends with the help popup, which waits for a key.
inline void StartStation(platform::SimMachine& sim, Station& s) {
  sim.Key(' ');
  StartUp(s);
}

inline std::vector<std::uint8_t> Screen() {
  const std::uint8_t* v = platform::ActiveVideoMemory();
  return std::vector<std::uint8_t>(v, v + platform::kScreenBytes);
}

// What a dialog shows while it waits: taken by a handler put on vector 8 in
// front of the station's tick, at the given tick counted from installation.
// A key scripted for a later tick keeps the dialog waiting until then.
class WaitSnapshot {
 public:
  WaitSnapshot(const Station& s, std::uint64_t at_tick) : station_(s), at_(at_tick) {
    chained_ = platform::GetVector(8);
    platform::SetVector(8, platform::Vector{&WaitSnapshot::Handler, this});
  }
  ~WaitSnapshot() {
    if (platform::GetVector(8) == platform::Vector{&WaitSnapshot::Handler, this}) platform::SetVector(8, chained_);
  }
  WaitSnapshot(const WaitSnapshot&) = delete;
  WaitSnapshot& operator=(const WaitSnapshot&) = delete;

  bool taken = false;
  std::vector<std::uint8_t> screen;
  platform::ConsoleState console;
  std::uint8_t mode = 0;
  bool cursor_visible = false;

  std::uint8_t Char(int x, int y) const { return screen[((y - 1) * platform::kScreenColumns + (x - 1)) * 2]; }
  std::uint8_t Attr(int x, int y) const { return screen[((y - 1) * platform::kScreenColumns + (x - 1)) * 2 + 1]; }
  std::string Text(int y, int x1, int x2) const {
    std::string t;
    for (int x = x1; x <= x2; ++x) t.push_back(static_cast<char>(Char(x, y)));
    return t;
  }

 private:
  static void Handler(void* context) {
    auto* self = static_cast<WaitSnapshot*>(context);
    self->chained_();
    if (++self->ticks_ != self->at_) return;
    self->taken = true;
    self->screen = Screen();
    self->console = platform::SaveConsole();
    self->mode = self->station_.Mode;
    self->cursor_visible = platform::CursorVisible();
  }

  const Station& station_;
  std::uint64_t at_;
  std::uint64_t ticks_ = 0;
  platform::Vector chained_;
};

// Runs Action on the tick given, counted from installation, before the
// station's own tick: something the host does meanwhile (its watchdog, a
// suspend), at an exact moment of a run the station drives itself.
class AtTick {
 public:
  AtTick(std::uint64_t at_tick, std::function<void()> action) : at_(at_tick), action_(std::move(action)) {
    chained_ = platform::GetVector(8);
    platform::SetVector(8, platform::Vector{&AtTick::Handler, this});
  }
  ~AtTick() {
    if (platform::GetVector(8) == platform::Vector{&AtTick::Handler, this}) platform::SetVector(8, chained_);
  }
  AtTick(const AtTick&) = delete;
  AtTick& operator=(const AtTick&) = delete;

 private:
  static void Handler(void* context) {
    auto* self = static_cast<AtTick*>(context);
    if (++self->ticks_ == self->at_) self->action_();
    self->chained_();
  }
  std::uint64_t at_;
  std::function<void()> action_;
  std::uint64_t ticks_ = 0;
  platform::Vector chained_;
};

}  // namespace harness
