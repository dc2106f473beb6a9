// A paddle keyer written from its rules alone, for the station's paddle tests:
// the contacts read once a tick; an element is its mark and the gap after it,
// and the next is decided at the end of the gap. It gives the key-down runs
// the station's line should show.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace model {

enum class Mode { kIambicA, kIambicB, kUltimatic, kBug, kStraight };

struct Timing {
  int dit, dah;
  int gap;     // key up between elements
  int letter;  // key up from a mark to the next character's
};

struct Contacts {
  bool dot = false, dash = false;
};
using Script = std::function<Contacts(std::uint64_t tick)>;

// Key-down runs [from, to) in ticks.
using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

constexpr std::uint64_t kStuckTicks = 5462;  // 20 s

inline Runs Keying(Mode mode, const Timing& t, bool autospace, const Script& script, std::uint64_t first,
                   std::uint64_t last) {
  Runs runs;
  enum Kind { kNone, kDot, kDash };
  // Contacts as the keyer may use them.
  bool dot_seen_open = false, dash_seen_open = false, locked = false;
  std::uint64_t dot_held = 0, dash_held = 0;
  bool dot_before = false, dash_before = false;
  std::uint64_t dot_since = 0, dash_since = 0;  // the tick each closed last
  // The element running.
  Kind element = kNone;
  std::uint64_t start = 0, mark_end = 0, end = 0;
  bool other_remembered = false;
  // At rest.
  bool waited_on_autospace = false;  // the keyer stopped with no paddle held at a gap's end
  std::uint64_t last_mark_end = 0;
  Kind pending = kNone;
  // A hand mark (straight key, the bug's dash contact).
  bool hand = false;
  std::uint64_t hand_from = 0;

  auto length = [&](Kind k) { return k == kDot ? t.dit : t.dah; };
  auto begin = [&](Kind k, std::uint64_t at) {
    element = k;
    start = at;
    mark_end = at + static_cast<std::uint64_t>(length(k));
    end = mark_end + static_cast<std::uint64_t>(t.gap);
    other_remembered = false;
    pending = kNone;
    runs.push_back({at, mark_end});
  };
  auto stop_all = [&](std::uint64_t at) {
    if (element != kNone && at < mark_end) runs.back().second = at;
    if (hand) runs.push_back({hand_from, at});
    element = kNone;
    hand = false;
    pending = kNone;
    waited_on_autospace = false;
    locked = true;
  };

  for (std::uint64_t tick = first; tick <= last; ++tick) {
    Contacts c = script(tick);
    if (mode == Mode::kStraight) c.dash = false;
    if (!c.dot) dot_seen_open = true;
    if (!c.dash) dash_seen_open = true;
    bool dot = c.dot && dot_seen_open, dash = c.dash && dash_seen_open;
    dot_held = dot ? dot_held + 1 : 0;
    dash_held = dash ? dash_held + 1 : 0;
    if (dot_held == kStuckTicks || dash_held == kStuckTicks) stop_all(tick);
    if (locked) {
      if (!dot && !dash) locked = false;
      dot = dash = false;
    }
    bool dot_pressed = dot && !dot_before, dash_pressed = dash && !dash_before;
    if (dot_pressed) dot_since = tick;
    if (dash_pressed) dash_since = tick;
    dot_before = dot;
    dash_before = dash;

    if (mode == Mode::kStraight || (mode == Mode::kBug && element == kNone)) {
      bool key = mode == Mode::kStraight ? dot : dash;
      if (hand && !key) {
        runs.push_back({hand_from, tick});
        hand = false;
        last_mark_end = tick;
        waited_on_autospace = false;
      } else if (!hand && key) {
        hand = true;
        hand_from = tick;
      }
      if (mode == Mode::kStraight || hand) continue;
    }

    // The end of the running element's gap: what follows is decided now.
    if (element != kNone && tick == end) {
      Kind same = element, other = element == kDot ? kDash : kDot;
      bool held_same = same == kDot ? dot : dash, held_other = other == kDot ? dot : dash;
      Kind next = kNone;
      if (mode == Mode::kBug) {
        next = dot ? kDot : kNone;
      } else if (mode == Mode::kUltimatic) {
        if (other_remembered) next = other;
        else if (dot && dash) next = dash_since > dot_since ? kDash : kDot;
        else if (held_same) next = same;
        else if (held_other) next = other;
      } else if (other_remembered || held_other) {
        next = other;
      } else if (held_same) {
        next = same;
      }
      last_mark_end = mark_end;
      element = kNone;
      waited_on_autospace = next == kNone && !dot && !dash;
      if (next != kNone) begin(next, tick);
    }
    // From rest: the contact closed (the one closed first of two), at once or
    // after autospace's letter gap, remembered meanwhile.
    if (element == kNone && !hand) {
      Kind k = pending;
      if (k == kNone) {
        if (dot && dash && mode != Mode::kBug) k = dot_since <= dash_since ? kDot : kDash;
        else if (dot) k = kDot;
        else if (dash && mode != Mode::kBug) k = kDash;
      }
      if (k != kNone) {
        if (autospace && waited_on_autospace && tick < last_mark_end + static_cast<std::uint64_t>(t.letter)) {
          pending = k;
        } else {
          waited_on_autospace = false;
          begin(k, tick);
        }
      }
    }
    // Presses of the other paddle while the element and its gap run.
    if (element != kNone && mode != Mode::kBug) {
      bool other_closed = element == kDot ? dash : dot;
      bool other_pressed = element == kDot ? dash_pressed : dot_pressed;
      if (mode == Mode::kIambicB ? other_closed : other_pressed) other_remembered = true;
    }
  }
  if (hand) runs.push_back({hand_from, last + 1});
  return runs;
}

}  // namespace model
