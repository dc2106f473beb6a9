// The lead is a delay line of one sample per tick: PTT rises with the first
// key-down, the key follows lead ticks later, and PTT stays until the tail has
// run out after the last key-up that reached the wire.
#include "platform/host/serial/keying_lines.h"

#include <algorithm>

namespace platform::host {

KeyingLines::KeyingLines(const KeyingOptions& options) : options_(options) {
  lead_ticks_ = FastTicksForMs(options.lead_ms);
  if (lead_ticks_ > static_cast<int>(kRingTicks)) lead_ticks_ = static_cast<int>(kRingTicks);
  tail_ticks_ = FastTicksForMs(options.tail_ms);
  own_lead_ticks_ = next_lead_ticks_ = lead_ticks_;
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
  if (next_lead_ticks_ != lead_ticks_ && !Active()) {
    lead_ticks_ = next_lead_ticks_;
    pos_ = 0;
  }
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
  if (Active() || hand_ptt_) {
    ptt_out_ = true;
    hold_ticks_ = tail_ticks_;
  } else if (hold_ticks_ > 0) {
    --hold_ticks_;
  } else {
    ptt_out_ = false;
  }
}

std::uint64_t KeyingLines::QuietTicks() const {
  std::uint64_t quiet = kQuietForever;
  // The delay line: each sample reaches the key wire lead ticks after it was
  // taken, the oldest on the next tick.
  int last_down = key_out_ ? -1 : -2;  // offset of the last key-down sample still to come out
  if (lead_ticks_ > 0) {
    bool change_found = false;
    for (int j = 0; j < lead_ticks_; ++j) {
      bool sample = ring_[(pos_ + static_cast<std::size_t>(j)) % static_cast<std::size_t>(lead_ticks_)] != 0;
      if (sample) last_down = j;
      if (!change_found && sample != key_out_) {
        quiet = static_cast<std::uint64_t>(j);
        change_found = true;
      }
    }
    if (!change_found && input_key_ != key_out_) quiet = static_cast<std::uint64_t>(lead_ticks_);
  }
  // A key-down not rewritten goes stale.
  if (input_key_) quiet = std::min<std::uint64_t>(quiet, static_cast<std::uint64_t>(kStaleTicks - unrefreshed_ticks_));
  // PTT falls once the keying has left the line and its tail has run out.
  if (options_.ptt != WireLine::kNone && ptt_out_ && !hand_ptt_ && !input_key_) {
    std::uint64_t until_idle = last_down == -2 ? 0 : static_cast<std::uint64_t>(last_down + 2);
    std::uint64_t hold = Active() ? static_cast<std::uint64_t>(tail_ticks_) : static_cast<std::uint64_t>(hold_ticks_);
    quiet = std::min(quiet, until_idle + hold > 0 ? until_idle + hold - 1 : 0);
  }
  return quiet;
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
  hand_ptt_ = false;
}

void KeyingLines::HoldPtt(bool on) {
  if (options_.ptt == WireLine::kNone) return;
  hand_ptt_ = on;
  if (on) {
    ptt_out_ = true;
    hold_ticks_ = tail_ticks_;
  }
}

void KeyingLines::SetLeadMs(int ms) {
  int ticks = FastTicksForMs(ms < 0 ? 0 : ms);
  if (ticks > static_cast<int>(kRingTicks)) ticks = static_cast<int>(kRingTicks);
  next_lead_ticks_ = ticks < own_lead_ticks_ ? own_lead_ticks_ : ticks;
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
