// The lead is a delay line of one sample per tick: PTT rises with the first
// key-down, the key follows lead ticks later, and PTT stays until the tail has
// run out after the last key-up that reached the wire.
#include "platform/host/serial/keying_lines.h"

namespace platform::host {

KeyingLines::KeyingLines(const KeyingOptions& options) : options_(options) {
  lead_ticks_ = FastTicksForMs(options.lead_ms);
  if (lead_ticks_ > static_cast<int>(kRingTicks)) lead_ticks_ = static_cast<int>(kRingTicks);
  tail_ticks_ = FastTicksForMs(options.tail_ms);
}

void KeyingLines::Write(std::uint8_t mcr, bool in_tick) {
  bool key = (mcr & kMcrDtr) != 0;
  input_spare_ = (mcr & kMcrRts) != 0;
  if (key && options_.ptt != WireLine::kNone && !ptt_out_) {
    ptt_out_ = true;
    hold_ticks_ = tail_ticks_;
  }
  if (!key && input_key_ && !in_tick) {
    ring_.fill(0);
    in_flight_ = 0;
    key_out_ = false;
  }
  input_key_ = key;
  unrefreshed_ticks_ = 0;
  if (lead_ticks_ == 0) key_out_ = key;
}

void KeyingLines::Cut() {
  ring_.fill(0);
  in_flight_ = 0;
  key_out_ = false;
  input_key_ = false;
}

void KeyingLines::Tick() {
  if (input_key_ && ++unrefreshed_ticks_ > kStaleTicks) {
    input_key_ = false;
    if (lead_ticks_ == 0) key_out_ = false;
  }
  if (lead_ticks_ > 0) {
    std::uint8_t oldest = ring_[pos_];
    std::uint8_t now = input_key_ ? 1 : 0;
    ring_[pos_] = now;
    pos_ = (pos_ + 1) % static_cast<std::size_t>(lead_ticks_);
    in_flight_ += now - oldest;
    key_out_ = oldest != 0;
  }
  if (options_.ptt == WireLine::kNone) return;
  if (Active()) {
    ptt_out_ = true;
    hold_ticks_ = tail_ticks_;
  } else if (hold_ticks_ > 0) {
    --hold_ticks_;
  } else {
    ptt_out_ = false;
  }
}

void KeyingLines::Release() {
  ring_.fill(0);
  in_flight_ = 0;
  pos_ = 0;
  key_out_ = false;
  ptt_out_ = false;
  hold_ticks_ = 0;
  input_key_ = false;
  input_spare_ = false;
}

std::uint8_t KeyingLines::Wires() const {
  std::uint8_t wires = 0;
  bool ptt = options_.ptt != WireLine::kNone;
  if (KeyWire()) wires |= static_cast<std::uint8_t>(options_.key);
  if (ptt && ptt_out_) wires |= static_cast<std::uint8_t>(options_.ptt);
  // The station's RTS drives the line that neither keys nor switches.
  if (!ptt && input_spare_) wires |= static_cast<std::uint8_t>(kMcrDtr | kMcrRts) & ~static_cast<std::uint8_t>(options_.key);
  return wires;
}

}  // namespace platform::host
