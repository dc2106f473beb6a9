// Terminal input decoding: a byte-at-a-time state machine over escape
// sequences, UTF-8, 8-bit meta and mouse reports.
#include "platform/host/terminal/terminal_input.h"

#include <algorithm>

#include "platform/host/terminal/cp437.h"

namespace platform::host {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kScanAltO = 24;
constexpr int kMaxParam = 9999;  // parameters saturate here; no real key needs more

bool IsFinal(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool IsParam(std::uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool IsContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Bytes that can never begin a UTF-8 character: with the high bit set they
// can only be 8-bit meta, so they are read as Alt + (byte & 0x7F).
bool IsMetaOnly(std::uint8_t b) { return b < 0xC2 || b > 0xF4; }

// The codes of the "~" family (vt220, xterm, tmux/screen, Linux console, rxvt).
std::uint8_t TildeKey(int code) {
  switch (code) {
    case 1: case 7: return kScanHome;  // 7: rxvt
    case 2: return kScanInsert;
    case 3: return kScanDelete;
    case 4: case 8: return kScanEnd;   // 8: rxvt
    case 5: return kScanPageUp;
    case 6: return kScanPageDown;
    case 11: case 12: case 13: case 14: case 15: return static_cast<std::uint8_t>(kScanF1 + code - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<std::uint8_t>(kScanF1 + 5 + code - 17);
    case 23: return kScanF11;
    case 24: return kScanF12;
    default: return 0;
  }
}

// Final letters shared by CSI and SS3: cursor keys, Home/End, F1..F4, and
// rxvt's lower-case arrows (Shift in CSI, Ctrl in SS3).
std::uint8_t LetterKey(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A': case 'a': return kScanUp;
    case 'B': case 'b': return kScanDown;
    case 'C': case 'c': return kScanRight;
    case 'D': case 'd': return kScanLeft;
    case 'H': return kScanHome;
    case 'F': return kScanEnd;
    case 'P': case 'Q': case 'R': case 'S': return static_cast<std::uint8_t>(kScanF1 + final_byte - 'P');
    default: return 0;
  }
}

// SS3 keypad keys in application mode, sent as the characters they carry.
std::uint8_t KeypadChar(std::uint8_t final_byte) {
  if (final_byte >= 'p' && final_byte <= 'y') return static_cast<std::uint8_t>('0' + final_byte - 'p');
  switch (final_byte) {
    case 'M': return 13;
    case 'j': return '*';
    case 'k': return '+';
    case 'l': return ',';
    case 'm': return '-';
    case 'n': return '.';
    case 'o': return '/';
    case 'X': return '=';
    default: return 0;
  }
}

// Mouse report button numbers 0 left, 1 middle, 2 right as driver bits.
std::uint16_t ButtonBit(int button) {
  static constexpr std::uint16_t kBits[3] = {1, 4, 2};
  return button >= 0 && button < 3 ? kBits[button] : 0;
}

}  // namespace

std::uint8_t AltScan(char c) {
  static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr std::uint8_t kRowStart[] = {16, 30, 44};
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(kScanAlt1 + c - '1');
  if (c == '0') return kScanAlt0;
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (int r = 0; r < 3; ++r) {
    std::size_t at = kRows[r].find(c);
    if (at != std::string_view::npos) return static_cast<std::uint8_t>(kRowStart[r] + at);
  }
  return 0;
}

bool IsLegalKey(const InputEvent& e) {
  if (e.kind != InputEvent::Kind::kKey) return false;
  if (e.ch != 0) return e.scan == 0 && e.ch != 0x7F && (e.ch <= 27 || e.ch >= 0x20);
  const std::uint8_t s = e.scan;
  return s == kScanShiftTab || (s >= 16 && s <= 25) || (s >= 30 && s <= 38) || (s >= 44 && s <= 50) ||
         (s >= kScanF1 && s <= kScanF10) || s == kScanHome || s == kScanUp || s == kScanPageUp ||
         s == kScanLeft || s == kScanRight || s == kScanEnd || s == kScanDown || s == kScanPageDown ||
         s == kScanInsert || s == kScanDelete || (s >= kScanAlt1 && s <= kScanAlt0) || s == kScanF11 ||
         s == kScanF12;
}

void TerminalInput::Feed(std::string_view bytes, std::int64_t now_ms, std::vector<InputEvent>& out) {
  if (bytes.empty()) return;
  // Bytes after a silence never join what came before it.
  Timeout(now_ms, out);
  for (char c : bytes) Byte(static_cast<std::uint8_t>(c), out);
  last_byte_ms_ = now_ms;
}

std::int64_t TerminalInput::MillisecondsToTimeout(std::int64_t now_ms) const {
  if (state_ == State::kGround) return -1;
  return std::max<std::int64_t>(0, last_byte_ms_ + kEscTimeoutMs - now_ms);
}

void TerminalInput::Timeout(std::int64_t now_ms, std::vector<InputEvent>& out) {
  if (state_ != State::kGround && now_ms - last_byte_ms_ >= kEscTimeoutMs) Flush(out);
}

void TerminalInput::Flush(std::vector<InputEvent>& out) {
  switch (state_) {
    case State::kEsc:
      EmitEsc(out);
      break;
    case State::kEscEsc:
      EmitEsc(out);
      EmitEsc(out);
      break;
    case State::kSs3:
      // ESC O with nothing after it was Alt-O, not the start of a key.
      if (length_ == params_from_) {
        EmitExtraEscapes(out);
        out.push_back(InputEvent::Extended(kScanAltO));
      }
      break;
    case State::kUtf8:
      // A lead byte alone, then silence: a terminal sends whole characters,
      // so this was Alt + a key through the eighth bit.
      if (length_ == 1 && !drop_next_char_) {
        if (std::uint8_t scan = AltScan(static_cast<char>(seq_[0] & 0x7F))) out.push_back(InputEvent::Extended(scan));
      }
      break;
    default:
      break;  // a cut sequence: dropped whole
  }
  Reset();
}

void TerminalInput::EmitExtraEscapes(std::vector<InputEvent>& out) {
  for (int i = 1; i < escapes_; ++i) EmitEsc(out);
}

// Esc keys come out oldest first, so a spent one is always the first of them.
void TerminalInput::EmitEsc(std::vector<InputEvent>& out) {
  if (esc_spent_) {
    esc_spent_ = false;
    return;
  }
  out.push_back(InputEvent::Key(kEsc));
}

void TerminalInput::Keep(std::uint8_t b) {
  if (length_ == kMaxSequence) {
    state_ = State::kSkip;
    length_ = 0;
    return;
  }
  seq_[length_++] = b;
}

void TerminalInput::Byte(std::uint8_t b, std::vector<InputEvent>& out) {
  switch (state_) {
    case State::kGround:
      Ground(b, out);
      return;

    case State::kEsc:
      if (b == '[' || b == 'O') {
        Keep(b);
        state_ = b == '[' ? State::kCsi : State::kSs3;
        params_from_ = length_;
      } else if (b == kEsc) {
        Keep(b);
        state_ = State::kEscEsc;
        escapes_ = 2;
      } else if (b == ']') {
        // An operating system command, which a terminal only sends in answer
        // to a query: its text is no typing. (ESC P stays Alt-P.)
        Reset();
        state_ = State::kString;
      } else if (std::uint8_t scan = AltScan(static_cast<char>(b)); scan != 0 && b < 0x80) {
        out.push_back(InputEvent::Extended(scan));
        Reset();
      } else if (b >= 0x80) {
        // Alt with a non-ASCII character has no PC key: the character goes too.
        Reset();
        drop_next_char_ = true;
        Ground(b, out);
      } else {
        Reset();  // Alt with a control key or punctuation: no PC key
      }
      return;

    case State::kEscEsc:
      if (b == '[' || b == 'O') {
        Keep(b);
        state_ = b == '[' ? State::kCsi : State::kSs3;
        params_from_ = length_;
      } else if (b == kEsc) {
        EmitEsc(out);  // the oldest of three is Esc alone
      } else {
        EmitEsc(out);
        state_ = State::kEsc;
        length_ = 1;
        escapes_ = 1;
        Byte(b, out);
      }
      return;

    case State::kCsi:
      if (length_ == params_from_ && b == '[') {
        Keep(b);
        state_ = State::kLinuxFn;
      } else if (length_ == params_from_ && b == 'M') {
        Keep(b);
        state_ = State::kX10Mouse;
      } else if (b == '$' && length_ > params_from_ &&
                 std::all_of(seq_ + params_from_, seq_ + length_, [](std::uint8_t c) { return c >= '0' && c <= '9'; })) {
        EndCsi(b, out);  // rxvt: Shift with a "~" key ends in '$'
      } else if (IsParam(b) || IsIntermediate(b)) {
        Keep(b);
      } else if (IsFinal(b)) {
        EndCsi(b, out);
      } else {
        Reset();  // cut by a control or 8-bit byte, which is read afresh
        Ground(b, out);
      }
      return;

    case State::kLinuxFn:
      if (b >= 'A' && b <= 'E') {
        out.push_back(InputEvent::Extended(static_cast<std::uint8_t>(kScanF1 + b - 'A')));
        Reset();
      } else if (IsFinal(b)) {
        Reset();
      } else if (IsParam(b) || IsIntermediate(b)) {
        Reset();
        state_ = State::kSkip;
      } else {
        Reset();
        Ground(b, out);
      }
      return;

    case State::kSs3:
      if (IsParam(b)) {
        Keep(b);
      } else if (IsFinal(b)) {
        EndSs3(b, out);
      } else if (length_ == params_from_) {
        // ESC O and a byte no key continues with: that was Alt-O.
        EmitExtraEscapes(out);
        out.push_back(InputEvent::Extended(kScanAltO));
        Reset();
        Ground(b, out);
      } else {
        Reset();
        Ground(b, out);
      }
      return;

    case State::kX10Mouse:
      Keep(b);  // three raw bytes, whatever their values
      if (length_ == params_from_ + 4) EndX10Mouse(out);
      return;

    case State::kUtf8:
      if (IsContinuation(b)) {
        Keep(b);
        if (--utf8_needed_ == 0) EndUtf8(out);
      } else {
        if (length_ == 1 && !drop_next_char_) {
          if (std::uint8_t scan = AltScan(static_cast<char>(seq_[0] & 0x7F))) out.push_back(InputEvent::Extended(scan));
        }
        Reset();
        Ground(b, out);
      }
      return;

    case State::kString:
      if (b == 0x07) {
        Reset();
      } else if (b == kEsc) {
        Reset();
        Ground(b, out);  // ESC \ ends it; the backslash then goes with the Esc
      }
      return;

    case State::kSkip:
      if (IsFinal(b)) {
        Reset();
      } else if (!IsParam(b) && !IsIntermediate(b)) {
        Reset();
        Ground(b, out);
      }
      return;
  }
}

void TerminalInput::Ground(std::uint8_t b, std::vector<InputEvent>& out) {
  if (b == kEsc) {
    Reset();
    state_ = State::kEsc;
    Keep(b);
    escapes_ = 1;
    return;
  }
  if (b < 0x80) {
    drop_next_char_ = false;
    if (b >= 0x20 && b < 0x7F) out.push_back(InputEvent::Key(b));
    else if (b == 0x7F) out.push_back(InputEvent::Key(8));  // most terminals send DEL for Backspace
    else if (b >= 1 && b <= 26) out.push_back(InputEvent::Key(b));
    // NUL and the Ctrl keys 28..31 have no use here
    return;
  }
  if (IsMetaOnly(b)) {
    if (std::uint8_t scan = AltScan(static_cast<char>(b & 0x7F)); scan != 0 && !drop_next_char_)
      out.push_back(InputEvent::Extended(scan));
    drop_next_char_ = false;
    return;
  }
  const bool drop = drop_next_char_;
  Reset();
  drop_next_char_ = drop;
  state_ = State::kUtf8;
  Keep(b);
  utf8_needed_ = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
}

int TerminalInput::Params(int* values, int max_values, bool* clean) const {
  int count = 0;
  bool in_number = false;
  *clean = true;
  std::size_t from = params_from_;
  if (from < length_ && seq_[from] == '<') ++from;  // the SGR mouse prefix
  for (std::size_t i = from; i < length_; ++i) {
    std::uint8_t c = seq_[i];
    if (c >= '0' && c <= '9') {
      if (!in_number) {
        if (count == max_values) {
          *clean = false;
          return count;
        }
        values[count++] = 0;
        in_number = true;
      }
      values[count - 1] = std::min(kMaxParam, values[count - 1] * 10 + (c - '0'));
    } else if (c == ';') {
      if (!in_number) {
        if (count == max_values) {
          *clean = false;
          return count;
        }
        values[count++] = 1;  // an empty parameter takes its default
      }
      in_number = false;
    } else {
      *clean = false;  // prefixes, sub-parameters, intermediates
      return count;
    }
  }
  return count;
}

void TerminalInput::EndCsi(std::uint8_t final_byte, std::vector<InputEvent>& out) {
  const bool sgr_mouse = length_ > params_from_ && seq_[params_from_] == '<';
  if (sgr_mouse) {
    if (final_byte == 'M' || final_byte == 'm') EndSgrMouse(final_byte == 'm', out);
    Reset();
    return;
  }
  int p[3];
  bool clean;
  int n = Params(p, 3, &clean);
  std::uint8_t scan = 0;
  if (clean) {
    switch (final_byte) {
      case '~':  // code[;modifier]
        if (n == 1 || n == 2) scan = TildeKey(p[0]);
        break;
      case '^': case '@': case '$':  // rxvt: Ctrl, Ctrl-Shift and Shift by the final byte
        if (n == 1) scan = TildeKey(p[0]);
        break;
      case 'Z':
        if (n == 0) scan = kScanShiftTab;
        break;
      case 'a': case 'b': case 'c': case 'd':
        if (n == 0) scan = LetterKey(final_byte);
        break;
      default:
        // xterm puts modifiers after a first parameter of 1: ESC [ 1 ; 5 A
        if (n == 0 || (n <= 2 && p[0] == 1)) scan = LetterKey(final_byte);
        break;
    }
  }
  if (scan != 0) out.push_back(InputEvent::Extended(scan));
  Reset();
}

void TerminalInput::EndSs3(std::uint8_t final_byte, std::vector<InputEvent>& out) {
  int p[2];
  bool clean;
  Params(p, 2, &clean);  // old xterm modifiers (ESC O 5 A) are dropped with the rest
  if (clean) {
    if (std::uint8_t scan = LetterKey(final_byte)) out.push_back(InputEvent::Extended(scan));
    else if (std::uint8_t ch = KeypadChar(final_byte)) out.push_back(InputEvent::Key(ch));
  }
  Reset();
}

void TerminalInput::EndSgrMouse(bool release, std::vector<InputEvent>& out) {
  int p[3];
  bool clean;
  if (Params(p, 3, &clean) != 3 || !clean) return;
  const int code = p[0];
  if (code & (64 | 128)) return;  // wheel and extra buttons
  const int button = code & 3;
  const std::uint16_t bit = ButtonBit(button);
  if (code & 32) {
    // Motion: with no button it also mends a release that went missing.
    buttons_ = button == 3 ? 0 : static_cast<std::uint16_t>(buttons_ | bit);
  } else if (release) {
    buttons_ = button == 3 ? 0 : static_cast<std::uint16_t>(buttons_ & ~bit);
  } else {
    if (button == 3) return;
    buttons_ |= bit;
  }
  out.push_back(InputEvent::Mouse(std::max(0, p[1] - 1), std::max(0, p[2] - 1), buttons_));
}

void TerminalInput::EndX10Mouse(std::vector<InputEvent>& out) {
  const int cb = seq_[params_from_ + 1] - 32;
  const int cx = seq_[params_from_ + 2] - 32;
  const int cy = seq_[params_from_ + 3] - 32;
  Reset();
  if (cb < 0 || cx < 1 || cy < 1) return;  // not a report (or a position beyond its range)
  if (cb & (64 | 128)) return;
  const int button = cb & 3;
  // Button 3 is a release, of all buttons: this form does not say which.
  buttons_ = button == 3 ? 0 : static_cast<std::uint16_t>(buttons_ | ButtonBit(button));
  out.push_back(InputEvent::Mouse(cx - 1, cy - 1, buttons_));
}

void TerminalInput::EndUtf8(std::vector<InputEvent>& out) {
  char32_t cp;
  switch (length_) {
    case 2: cp = (seq_[0] & 0x1Fu) << 6 | (seq_[1] & 0x3Fu); break;
    case 3: cp = (seq_[0] & 0x0Fu) << 12 | (seq_[1] & 0x3Fu) << 6 | (seq_[2] & 0x3Fu); break;
    default: cp = (seq_[0] & 0x07u) << 18 | (seq_[1] & 0x3Fu) << 12 | (seq_[2] & 0x3Fu) << 6 | (seq_[3] & 0x3Fu); break;
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = cp >= kLeast[length_] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
  if (valid && !drop_next_char_) {
    if (std::uint8_t code = Cp437FromCodePoint(cp)) out.push_back(InputEvent::Key(code));
  }
  Reset();
}

}  // namespace platform::host
