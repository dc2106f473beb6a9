// Fuzzes the terminal input decoder: any bytes, in any reads and with any
// pauses, decode without harm into keys a PC can deliver, with bounded state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/host/terminal/terminal_input.h"

using platform::host::InputEvent;
using platform::host::TerminalInput;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckEvents(const std::vector<InputEvent>& events, std::size_t bytes) {
  // Every event takes at least one byte of its own: nothing comes from nowhere.
  Check(events.size() <= bytes);
  for (const InputEvent& e : events) {
    if (e.kind == InputEvent::Kind::kKey) {
      Check(platform::host::IsLegalKey(e));
    } else {
      Check(e.column >= 0 && e.row >= 0 && e.column < 10000 && e.row < 10000);
      Check((e.buttons & ~7u) == 0);
    }
  }
}

void CheckSettled(const TerminalInput& in) {
  Check(in.PendingBytes() == 0);
  Check(in.MillisecondsToTimeout(0) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // All at once, and one byte a read at the same moment: the same events.
  TerminalInput whole, single;
  std::vector<InputEvent> a, b;
  whole.Feed(bytes, 0, a);
  for (char c : bytes) {
    single.Feed(std::string_view(&c, 1), 0, b);
    Check(single.PendingBytes() <= TerminalInput::kMaxSequence);
  }
  whole.Flush(a);
  single.Flush(b);
  Check(a == b);
  CheckEvents(a, size);
  CheckSettled(whole);

  // Reads of varying length with pauses around the Esc timeout between them,
  // both chosen by the input itself.
  TerminalInput timed;
  std::vector<InputEvent> c;
  std::int64_t now_ms = 0;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = 1 + data[at] % 16;
    const std::string_view read = bytes.substr(at, length);
    timed.Feed(read, now_ms, c);
    Check(timed.PendingBytes() <= TerminalInput::kMaxSequence);
    const std::int64_t wait = timed.MillisecondsToTimeout(now_ms);
    Check(wait <= TerminalInput::kEscTimeoutMs);
    now_ms += data[at] % 3 == 0 ? TerminalInput::kEscTimeoutMs : data[at] % 7;
    timed.Timeout(now_ms, c);
    at += read.size();
  }
  timed.Timeout(now_ms + TerminalInput::kEscTimeoutMs, c);
  CheckEvents(c, size);
  CheckSettled(timed);
  return 0;
}
