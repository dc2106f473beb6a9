// Terminal input decoding: the bytes a terminal sends (xterm, tmux/screen, the
// Linux console, rxvt) turned into PC key codes and mouse driver reports.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::host {

// PC extended codes (the second read after a 0) that the decoder produces.
enum PcScan : std::uint8_t {
  kScanShiftTab = 15,
  kScanF1 = 59, kScanF10 = 68,
  kScanHome = 71, kScanUp = 72, kScanPageUp = 73, kScanLeft = 75, kScanRight = 77,
  kScanEnd = 79, kScanDown = 80, kScanPageDown = 81, kScanInsert = 82, kScanDelete = 83,
  kScanAlt1 = 120, kScanAlt9 = 128, kScanAlt0 = 129,
  kScanF11 = 133, kScanF12 = 134,
};

struct InputEvent {
  enum class Kind : std::uint8_t { kKey, kMouse };
  Kind kind = Kind::kKey;
  // Key: a character (code page 437), or 0 with the extended code in scan.
  std::uint8_t ch = 0, scan = 0;
  // Mouse: the cell (0-based) and the buttons held (1 left, 2 right, 4 middle).
  int column = 0, row = 0;
  std::uint16_t buttons = 0;

  static InputEvent Key(std::uint8_t ch, std::uint8_t scan = 0) { return {Kind::kKey, ch, scan, 0, 0, 0}; }
  static InputEvent Extended(std::uint8_t scan) { return Key(0, scan); }
  static InputEvent Mouse(int column, int row, std::uint16_t buttons) {
    return {Kind::kMouse, 0, 0, column, row, buttons};
  }
  bool operator==(const InputEvent&) const = default;
};

// The PC scan code of Alt with a letter (either case) or digit; 0 for others.
std::uint8_t AltScan(char c);
// Whether a key event is one a PC keyboard can deliver through the console.
bool IsLegalKey(const InputEvent& key);

// A pure decoder: no I/O and no clock of its own. Bytes come with the time
// they arrived; a lone Esc (or any sequence cut short) is told apart by the
// silence after it. Unknown or cut sequences are dropped whole. The bytes held
// between calls are bounded, whatever is fed.
class TerminalInput {
 public:
  // How long the bytes of a possible sequence wait for the rest of it.
  static constexpr std::int64_t kEscTimeoutMs = 50;
  // The longest sequence kept; anything longer is unknown and skipped.
  static constexpr std::size_t kMaxSequence = 32;

  // Appends the events completed by Bytes to Out.
  void Feed(std::string_view bytes, std::int64_t now_ms, std::vector<InputEvent>& out);
  // Milliseconds until Timeout must run, or -1 when nothing is pending.
  std::int64_t MillisecondsToTimeout(std::int64_t now_ms) const;
  // Settles pending bytes once their wait is over (nothing happens before).
  void Timeout(std::int64_t now_ms, std::vector<InputEvent>& out);
  // Settles pending bytes now: a lone Esc is a key, a cut sequence is dropped.
  void Flush(std::vector<InputEvent>& out);

  std::size_t PendingBytes() const { return length_; }
  // A lone ESC waits for the rest of a possible sequence. Spent, it has
  // already acted (it stopped sending at once): should it turn out to be the
  // Esc key, no key comes of it; should more follow in time, that sequence's
  // key comes as ever.
  bool LoneEscPending() const { return state_ == State::kEsc && !esc_spent_; }
  void SpendPendingEsc() { esc_spent_ = true; }
  // Buttons the decoder believes held, from the reports seen so far.
  std::uint16_t MouseButtons() const { return buttons_; }

 private:
  enum class State : std::uint8_t {
    kGround,
    kEsc,        // ESC: Esc itself, Alt + key, or a sequence
    kEscEsc,     // ESC ESC: Esc twice, or a sequence with Alt (rxvt, xterm)
    kCsi,        // ESC [
    kLinuxFn,    // ESC [ [ (Linux console F1..F5)
    kSs3,        // ESC O
    kX10Mouse,   // ESC [ M and three raw bytes
    kUtf8,       // a multi-byte character
    kSkip,       // an over-long control sequence, up to its final byte
    kString,     // ESC ] ...: skipped up to BEL or ESC
  };

  void Byte(std::uint8_t b, std::vector<InputEvent>& out);
  void Ground(std::uint8_t b, std::vector<InputEvent>& out);
  void EndCsi(std::uint8_t final_byte, std::vector<InputEvent>& out);
  void EndSs3(std::uint8_t final_byte, std::vector<InputEvent>& out);
  void EndSgrMouse(bool release, std::vector<InputEvent>& out);
  void EndX10Mouse(std::vector<InputEvent>& out);
  void EndUtf8(std::vector<InputEvent>& out);
  // Parameters of the pending sequence after its introducer (saturated).
  int Params(int* values, int max_values, bool* clean) const;
  void Keep(std::uint8_t b);
  void Reset() {
    state_ = State::kGround, length_ = 0, params_from_ = 0, escapes_ = 0, drop_next_char_ = false;
    esc_spent_ = false;
  }
  void EmitEsc(std::vector<InputEvent>& out);
  // Esc keys for the pending escapes beyond the one that starts a sequence.
  void EmitExtraEscapes(std::vector<InputEvent>& out);

  State state_ = State::kGround;
  std::uint8_t seq_[kMaxSequence] = {};
  std::size_t length_ = 0;
  std::size_t params_from_ = 0;  // where the parameters begin in seq_
  int escapes_ = 0;              // leading ESC bytes of the pending sequence
  int utf8_needed_ = 0;
  bool drop_next_char_ = false;  // Alt with a non-ASCII character: no PC key
  bool esc_spent_ = false;       // the oldest pending ESC has acted already
  std::int64_t last_byte_ms_ = 0;
  std::uint16_t buttons_ = 0;
};

}  // namespace platform::host
