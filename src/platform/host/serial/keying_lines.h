// The keying interface of a transmitting port as it is wired: which line the
// station's DTR keys, which one switches the transmitter to send (PTT), and the
// lead and tail around a transmission. Worked in timer ticks, under the
// interrupt lock, so every element and gap reaches the wire with its length.
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine.h"

namespace platform::host {

enum class WireLine : std::uint8_t { kNone = 0, kDtr = kMcrDtr, kRts = kMcrRts };

struct KeyingOptions {
  static constexpr int kMaxLeadMs = 500;
  static constexpr int kMaxTailMs = 2000;
  static constexpr int kDefaultLeadMs = 50;  // with a PTT line; 0 without
  static constexpr int kDefaultTailMs = 200;

  WireLine key = WireLine::kDtr;
  WireLine ptt = WireLine::kNone;
  int lead_ms = 0;
  int tail_ms = kDefaultTailMs;
  // Named in the description: a record log then shows the wire lines as well.
  bool given = false;
  // RTS held high all the time the port is open (a paddle's common wired to
  // it); never when RTS keys or switches PTT.
  bool hold_rts = false;
};

// Ticks of the fast tick (divisor 0x1111) nearest to Ms.
constexpr int FastTicksForMs(int ms) {
  constexpr std::int64_t kFastDivisor = 0x1111;
  return static_cast<int>((ms * static_cast<std::int64_t>(kPitHz) + 500 * kFastDivisor) / (1000 * kFastDivisor));
}

class KeyingLines {
 public:
  // Sized for the longest lead, so nothing is allocated while keying.
  static constexpr std::size_t kRingTicks = 137;  // 500 ms of fast ticks
  // A key-down not rewritten for this many ticks (100 ms) counts as up: the
  // station rewrites it on every tick of a mark, and a port it has left (or
  // a keyer that stopped) must not hold the transmitter on the air.
  static constexpr int kStaleTicks = 27;

  static_assert(FastTicksForMs(KeyingOptions::kMaxLeadMs) == static_cast<int>(kRingTicks));
  static_assert(FastTicksForMs(100) == kStaleTicks);

  explicit KeyingLines(const KeyingOptions& options = KeyingOptions{});

  // Every write to the modem control register. A key-up written outside the
  // tick while the key is down cuts the mark off (Esc, a buffer key, a port
  // change): the key line drops at once and what the lead still held is
  // dropped with it; PTT goes after its tail.
  void Write(std::uint8_t mcr, bool in_tick);
  // The station stopped sending (Esc, a buffer key that cuts the text, a port
  // change): what the lead still holds, in a mark or in a gap, never reaches
  // the wire. PTT falls after its tail.
  void Cut();
  // The end of every timer interrupt: one step of the lead and of the tail.
  void Tick();
  // Everything off at once (watchdog, a lost device); the next key-down
  // starts a new transmission with its lead.
  void Release();
  // A logger's requests: PTT held on by hand until let go (after its tail),
  // and a lead of Ms, never below the port's own; a new lead takes effect
  // between transmissions, never inside one.
  void HoldPtt(bool on);
  void SetLeadMs(int ms);

  // The wires as modem control bits (DTR, RTS).
  std::uint8_t Wires() const;
  bool Key() const { return key_out_; }
  // The key wire itself: never up while PTT is down.
  bool KeyWire() const { return key_out_ && (options_.ptt == WireLine::kNone || ptt_out_); }
  bool Ptt() const { return ptt_out_; }
  // A wire is up, or the lead or the tail still counts.
  bool Busy() const { return Active() || ptt_out_; }
  const KeyingOptions& Options() const { return options_; }
  // Ticks from a key write to the key wire: the lead in effect.
  int DelayTicks() const { return lead_ticks_; }
  // After a Tick, the ticks in which neither wire changes while the station
  // writes nothing new: what the delay line still holds, the end of the tail.
  std::uint64_t QuietTicks() const;

 private:
  bool Active() const { return input_key_ || key_out_ || in_flight_ != 0; }

  KeyingOptions options_;
  int lead_ticks_ = 0;
  int tail_ticks_ = 0;
  bool input_key_ = false;  // the station's DTR as last written
  int unrefreshed_ticks_ = 0;
  bool input_spare_ = false;  // its RTS, which drives the line neither keys nor switches
  bool key_out_ = false;
  bool ptt_out_ = false;
  int hold_ticks_ = 0;  // tail left
  // The last lead_ticks_ samples of the station's key; pos_ is the oldest.
  std::array<std::uint8_t, kRingTicks> ring_{};
  std::size_t pos_ = 0;
  int in_flight_ = 0;  // key-down samples in the ring
  bool hand_ptt_ = false;
  int own_lead_ticks_ = 0;
  int next_lead_ticks_ = 0;
};

}  // namespace platform::host
