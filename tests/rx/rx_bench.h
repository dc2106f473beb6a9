// A receiver on a simulated machine for the receiver's tests: a station just
// as start-up leaves it (COM3's CTS the receive line), the tick installed but
// not yet fired.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/startup.h"
#include "core/station.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/sim_machine.h"
#include "rx/sampler.h"

namespace rx_test {

// Expected screen text: '#' stands for the mark glyph 254.
inline std::string Glyphs(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '#') c = static_cast<char>(254);
  return out;
}

// Screen text made readable for failure messages: 254 shown as '#', other
// glyphs outside ASCII as <n>.
inline std::string Readable(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u == 254)
      out += '#';
    else if (u < 32 || u > 126)
      out += "<" + std::to_string(u) + ">";
    else
      out += c;
  }
  return out;
}

struct RxBench {
  platform::SimMachine sim;
  Station s;
  std::uint8_t msr = 0;  // what COM3's modem status register reads

  RxBench() {
    sim.Key(' ');  // closes the help popup that start-up ends with
    StartUp(s);
    sim.SetLine(3, [this](std::uint64_t) { return msr; });
  }

  void SetMark(bool mark) { msr = mark ? platform::kMsrCts : 0; }

  // One SampleLine per character of Samples: '1' mark, '0' space.
  void Feed(std::string_view samples) {
    for (char c : samples) {
      SetMark(c == '1');
      SampleLine(s);
    }
  }

  // Screen text from absolute column X on row Y, N cells long.
  std::string Shown(int y, int x, std::size_t n) const {
    return sim.Text(y, x, x + static_cast<int>(n) - 1);
  }
  // Foreground colour of each cell, one hex digit per cell.
  std::string Colours(int y, int x, std::size_t n) const {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "0123456789ABCDEF"[sim.Attr(x + static_cast<int>(i), y) & 0x0F];
    return out;
  }
};

inline std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace rx_test
