// A simulated station for the transmitter's tests: a station as start-up
// leaves it (the start timing, COM2 the TX port, the fast tick on vector 8)
// switched to transmit mode, and readers that turn the log of modem control
// writes back into line runs and Morse marks.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/startup.h"
#include "core/station.h"
#include "platform/console.h"
#include "platform/hardware.h"
#include "platform/sim_machine.h"
#include "tx/transmit_mode.h"
#include "ui/popups.h"

struct TxBench {
  platform::SimMachine sim;
  Station s;

  TxBench() {
    sim.Key(' ');  // closes the help popup that start-up ends with
    StartUp(s);
    s.Mode = ModeTransmit;  // as transmit mode sets it, without its popup
  }

  // Ticks until the queue is empty (at most Limit); returns the ticks taken.
  std::uint64_t Drain(std::uint64_t limit = 100000) {
    std::uint64_t n = 0;
    while (!s.TxQueue.empty() && n < limit) sim.Tick(), ++n;
    return n;
  }

  const std::vector<platform::McrWrite>& Line(int com = 2) const { return sim.McrLog(com); }
};

struct LineChange {
  std::uint64_t tick;
  bool down;
  bool operator==(const LineChange&) const = default;
};
inline void PrintTo(const LineChange& c, std::ostream* os) { *os << (c.down ? "down at " : "up at ") << c.tick; }

// The ticks on which DTR changed, from the line's released start.
inline std::vector<LineChange> Changes(const std::vector<platform::McrWrite>& log) {
  std::vector<LineChange> out;
  bool down = false;
  for (const platform::McrWrite& w : log) {
    bool now = (w.value & 0x01) != 0;
    if (now != down) out.push_back({w.tick, now}), down = now;
  }
  return out;
}

// Periods between the changes, alternating key down and key up from the first
// key-down; a run still open at the end is left out.
inline std::vector<std::uint64_t> Runs(const std::vector<platform::McrWrite>& log) {
  std::vector<LineChange> c = Changes(log);
  std::vector<std::uint64_t> out;
  for (std::size_t i = 1; i < c.size(); ++i) out.push_back(c[i].tick - c[i - 1].tick);
  return out;
}

// The keying read back as Morse with the station's counts: marks as . and -,
// one blank between characters, " / " across a word blank; any other length
// shows in brackets (mark) or parentheses (gap).
inline std::string Marks(const std::vector<platform::McrWrite>& log, const Station& s) {
  std::vector<std::uint64_t> runs = Runs(log);
  std::string out;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::uint64_t n = runs[i];
    if (i % 2 == 0) {
      out += n == s.DitTicks ? "." : n == s.DahTicks ? "-" : "[" + std::to_string(n) + "]";
    } else if (n == s.GapTicks + 2u) {
    } else if (n == s.LetterGapTicks + 3u) {
      out += " ";
    } else if (n == 2u * s.LetterGapTicks + 5u) {
      out += " / ";
    } else {
      out += "(" + std::to_string(n) + ")";
    }
  }
  return out;
}

// Transmit mode on the scripted keys: true when it returned by Esc, false when
// the script ran out while it still ran (its popup then stays open to be read).
inline bool RunTransmitMode(Station& s) {
  try {
    TransmitMode(s);
    return true;
  } catch (const platform::SimOutOfKeys&) {
    return false;
  }
}
