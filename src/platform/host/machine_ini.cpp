// MACHINE.INI: "KEY = VALUE" lines, # comments, keys and keywords without
// regard to case; every mistake is reported as one line naming its place.
#include "platform/host/machine_ini.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/dos.h"

namespace platform::host {

namespace {

// Both ends are allowed, since Number refuses only what lies below the one or above the other.
constexpr double kMinWpm = 1, kMaxWpm = 100;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's text, empty when there are only blanks. A CR left before
// the LF counts as a blank, so files with CR LF line ends parse the same.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A # starts a comment at the start of a line or after a blank, so that a
// device or file name may still hold one.
std::string_view WithoutComment(std::string_view line) {
  // In "COM1 = tty /dev/a#b # rig" the first # follows a letter and stays; the second follows a
  // blank, so the cut is made there.
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1]))))
      return line.substr(0, i);
  return line;
}

// The words are views, not copies, so they are valid only as long as the text behind S. Runs of
// blanks give no empty words, and a blank S gives an empty list.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

bool Number(std::string_view word, double min, double max, double& out) {
  double v = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  // The whole word must be used up: "20wpm" stops at the w and is refused. Out is written only on
  // success, so a refused word leaves the caller's value as it was.
  if (ec != std::errc() || end != word.data() + word.size() || v < min || v > max) return false;
  out = v;
  return true;
}

bool LineBit(std::string_view word, std::uint8_t& bit) {
  std::string w = Lower(word);
  if (w == "cts") bit = kMsrCts;
  else if (w == "dsr") bit = kMsrDsr;
  else if (w == "ri") bit = kMsrRi;
  else if (w == "dcd") bit = kMsrDcd;
  else return false;
  return true;
}

// Whole numbers only: "12.5" stops at the point and is refused, as is a negative value. Out keeps
// its old value on failure.
bool Milliseconds(std::string_view word, int max, int& out) {
  int v = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || end != word.data() + word.size() || v < 0 || v > max) return false;
  out = v;
  return true;
}

// None_allowed tells the two uses apart: PTT may be left unwired, but keying needs a line, so "key
// none" is refused.
bool Wire(std::string_view word, bool none_allowed, WireLine& line) {
  std::string w = Lower(word);
  if (w == "dtr") line = WireLine::kDtr;
  else if (w == "rts") line = WireLine::kRts;
  else if (w == "none" && none_allowed) line = WireLine::kNone;
  else return false;
  return true;
}

// The keying interface of a tty or record port, from Words[Next] on:
// key DTR|RTS (DTR, or RTS where PTT is on DTR), ptt RTS|DTR|none, lead MS,
// tail MS. Returns the problem, or empty.
std::string ParseKeyingOptions(const std::vector<std::string_view>& words, std::size_t next, KeyingOptions& keying) {
  // These flags serve twice: they refuse a repeated option, and after the loop they tell a value
  // the user gave from one still to be filled in.
  bool seen_key = false, seen_ptt = false, seen_lead = false, seen_tail = false;
  while (next < words.size()) {
    std::string option = Lower(words[next]);
    // Picks the flag that belongs to the option; null means the word is no option of a keying
    // interface.
    bool* seen = option == "key" ? &seen_key : option == "ptt" ? &seen_ptt : option == "lead" ? &seen_lead
                 : option == "tail" ? &seen_tail : nullptr;
    if (!seen) return "unexpected '" + std::string(words[next]) + "'";
    if (*seen) return option + " given twice";
    *seen = true;
    if (next + 1 >= words.size()) return option + " needs a value";
    std::string_view value = words[next + 1];
    // Options come in pairs, so step over the name and its value together.
    next += 2;
    if (option == "key") {
      if (!Wire(value, false, keying.key)) return "bad key '" + std::string(value) + "': DTR or RTS";
    } else if (option == "ptt") {
      if (!Wire(value, true, keying.ptt)) return "bad ptt '" + std::string(value) + "': RTS, DTR or none";
    } else if (option == "lead") {
      if (!Milliseconds(value, KeyingOptions::kMaxLeadMs, keying.lead_ms))
        return "bad lead '" + std::string(value) + "': milliseconds from 0 to 500";
    } else if (!Milliseconds(value, KeyingOptions::kMaxTailMs, keying.tail_ms)) {
      return "bad tail '" + std::string(value) + "': milliseconds from 0 to 2000";
    }
  }
  // PTT on DTR leaves RTS as the key line where none is named.
  if (!seen_key && keying.ptt == WireLine::kDtr) keying.key = WireLine::kRts;
  // Checked after the loop, because the options may come in either order. "ptt dtr" alone has had
  // its key moved to RTS by now and passes, while "ptt dtr key dtr" names one line for both and is
  // refused.
  if (keying.ptt != WireLine::kNone && keying.ptt == keying.key)
    return std::string("ptt cannot be the key line (") + (keying.key == WireLine::kDtr ? "DTR" : "RTS") + ")";
  // The default lead depends on the final PTT setting, so it too has to wait for the end of the
  // loop: without PTT there is nothing to wait for, and it is 0. A lead the user gave stands
  // either way.
  if (!seen_lead) keying.lead_ms = keying.ptt == WireLine::kNone ? 0 : KeyingOptions::kDefaultLeadMs;
  // True once an option was written, even one that repeats the default.
  keying.given = seen_key || seen_ptt || seen_lead || seen_tail;
  return {};
}

constexpr double kMinToneHz = 100, kMaxToneHz = 2400;

// `audio [DEVICE] [tone HZ|auto] [line L]` and `wav FILE [tone HZ|auto]
// [line L] [clock tick|wall]`. Returns the problem, or empty.
std::string ParseAudioSource(const std::vector<std::string_view>& words, PortDescription& port) {
  const bool wav = Lower(words[0]) == "wav";
  port.kind = wav ? PortKind::kWav : PortKind::kAudio;
  std::size_t next = 1;
  // These words cannot be the optional device: "audio tone 600" leaves the device at "default" and
  // reads 600 as the tone, while "audio hw:1 tone 600" takes hw:1 first.
  auto keyword = [](std::string_view w) {
    std::string l = Lower(w);
    return l == "tone" || l == "line" || l == "clock";
  };
  if (wav) {
    if (words.size() < 2) return "wav needs a file";
    port.path = std::string(words[1]);
    next = 2;
  } else {
    port.path = "default";
    // The device is copied as written, since its case matters to ALSA; Next moves on only when a
    // device was there.
    if (words.size() > 1 && !keyword(words[1])) port.path = std::string(words[next++]);
  }
  bool seen_tone = false, seen_line = false, seen_clock = false;
  while (next < words.size()) {
    std::string option = Lower(words[next]);
    // The clock choice belongs to wav alone; for audio the word is refused here, so the last
    // branch below is reached only with wav.
    if (option != "tone" && option != "line" && !(wav && option == "clock"))
      return "unexpected '" + std::string(words[next]) + "'";
    bool& seen = option == "tone" ? seen_tone : option == "line" ? seen_line : seen_clock;
    if (seen) return option + " given twice";
    seen = true;
    if (next + 1 >= words.size()) return option + " needs a value";
    std::string_view value = words[next + 1];
    next += 2;
    if (option == "tone") {
      // Zero stands for auto. Number overwrites it only with a tone in range.
      port.tone_hz = 0;
      if (Lower(value) != "auto" && !Number(value, kMinToneHz, kMaxToneHz, port.tone_hz))
        return "bad tone '" + std::string(value) + "': auto or 100 to 2400 Hz";
    } else if (option == "line") {
      if (!LineBit(value, port.line_bit)) return "bad line '" + std::string(value) + "': CTS, DSR, RI or DCD";
    } else {
      std::string v = Lower(value);
      if (v == "tick") port.clock = LineClock::kTick;
      else if (v == "wall") port.clock = LineClock::kWall;
      else return "bad clock '" + std::string(value) + "': tick or wall";
    }
  }
  return {};
}

// The value of one COMn key. Returns the problem, or empty.
std::string ParsePort(const std::vector<std::string_view>& words, const std::string& name, PortDescription& port) {
  if (words.empty()) return name + " needs a value";
  std::string kind = Lower(words[0]);
  std::size_t next = 1;
  // Takes the one argument that must follow the kind, keeps its spelling, and sets Next to the
  // word after it. The path is only stored here, not opened.
  auto argument = [&](const char* what) -> std::string {
    if (words.size() < 2) return kind + " needs " + what;
    port.path = std::string(words[1]);
    next = 2;
    return {};
  };
  std::string problem;
  if (kind == "none") {
    port.kind = PortKind::kNone;
  } else if (kind == "tty") {
    port.kind = PortKind::kTty;
    problem = argument("a device");
  } else if (kind == "record") {
    port.kind = PortKind::kRecord;
    problem = argument("a file");
  } else if (kind == "replay") {
    port.kind = PortKind::kReplay;
    problem = argument("a file");
  } else if (kind == "audio" || kind == "wav") {
    // Audio sources have an option list of their own, so the checks below do not apply to them.
    return ParseAudioSource(words, port);
  } else if (kind == "practice") {
    port.kind = PortKind::kPractice;
    if (words.size() < 2) return "practice needs a speed in words per minute";
    if (!Number(words[1], kMinWpm, kMaxWpm, port.practice.wpm))
      return "bad speed '" + std::string(words[1]) + "': words per minute from 1 to 100";
    next = 2;
  } else {
    return "unknown port type '" + std::string(words[0]) + "': tty, record, practice, replay, audio, wav or none";
  }
  // One check covers the kinds that take an argument, before their options are looked at.
  if (!problem.empty()) return problem;
  if (port.kind == PortKind::kTty || port.kind == PortKind::kRecord) return ParseKeyingOptions(words, next, port.keying);

  // Only practice and replay take options in the loop below. For none the first extra word is
  // refused, so "none line cts" fails on "line".
  bool options = port.kind == PortKind::kPractice || port.kind == PortKind::kReplay;
  bool seen_spread = false, seen_line = false, seen_clock = false;
  while (next < words.size()) {
    std::string option = Lower(words[next]);
    // Spread varies the generated keying, so replay refuses it.
    bool known = options && (option == "line" || option == "clock" ||
                             (option == "spread" && port.kind == PortKind::kPractice));
    if (!known) return "unexpected '" + std::string(words[next]) + "'";
    bool& seen = option == "spread" ? seen_spread : option == "line" ? seen_line : seen_clock;
    if (seen) return option + " given twice";
    seen = true;
    if (next + 1 >= words.size()) return option + " needs a value";
    std::string_view value = words[next + 1];
    next += 2;
    if (option == "spread") {
      if (!Number(value, 0, 100, port.practice.spread_percent))
        return "bad spread '" + std::string(value) + "': percent of a dot from 0 to 100";
    } else if (option == "line") {
      if (!LineBit(value, port.line_bit)) return "bad line '" + std::string(value) + "': CTS, DSR, RI or DCD";
    } else {
      std::string v = Lower(value);
      if (v == "tick") port.clock = LineClock::kTick;
      else if (v == "wall") port.clock = LineClock::kWall;
      else return "bad clock '" + std::string(value) + "': tick or wall";
    }
  }
  return {};
}

}  // namespace

// Machine is reset first and filled as lines are read; parsing stops at the first mistake. On
// false, Machine may therefore hold part of the file, and Error names the place as FILE:LINE.
bool ParseMachineIni(std::string_view text, const std::string& file_name, MachineDescription& machine, std::string& error) {
  machine = MachineDescription{};
  machine.file_name = file_name;
  // Zero means not given yet, which works because line numbers start at 1.
  int given[kComPorts + 1] = {};  // line of each key so far; the last one is sound
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // With no LF left, End is npos and this takes the rest, so a last line without a line end
    // still counts.
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank and comment lines are skipped, so the number matches what an editor
    // shows.
    ++number;
    std::string_view line = Trim(WithoutComment(raw));
    if (line.empty()) continue;
    auto fail = [&](const std::string& problem) {
      error = file_name + ":" + std::to_string(number) + ": " + problem;
      return false;
    };
    // Split at the first =, so the value may hold further ones, as a device name can.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected KEY = VALUE");
    std::string key = Lower(Trim(line.substr(0, eq)));
    std::vector<std::string_view> words = Words(line.substr(eq + 1));
    int slot = -1;
    // The digit is checked against kComPorts before it becomes an index: COM1 gives slot 0, and
    // COM0 falls through to the unknown key.
    if (key.size() == 4 && key.compare(0, 3, "com") == 0 && key[3] >= '1' && key[3] <= '0' + kComPorts)
      slot = key[3] - '1';
    else if (key == "sound")
      slot = kComPorts;
    else
      return fail("unknown key '" + std::string(Trim(line.substr(0, eq))) + "'");
    std::string name = slot < kComPorts ? "COM" + std::to_string(slot + 1) : "sound";
    // A second line for the same key is refused, not merged, and the message points back to the
    // first.
    if (given[slot]) return fail(name + " already given on line " + std::to_string(given[slot]));
    given[slot] = number;

    if (slot == kComPorts) {
      if (words.empty()) return fail("sound needs a value");
      if (words.size() > 1) return fail("unexpected '" + std::string(words[1]) + "'");
      // The two keywords are folded to lower case, so later code can compare them exactly; another
      // name is a device and keeps its spelling.
      machine.sound = Lower(words[0]) == "none" ? "none" : Lower(words[0]) == "default" ? "default" : std::string(words[0]);
      continue;
    }
    PortDescription& port = machine.com[slot];
    // Kept with the port, so that it can be traced back to its line in the file.
    port.source_line = number;
    std::string problem = ParsePort(words, name, port);
    if (!problem.empty()) return fail(problem);
  }
  return true;
}

bool LoadMachineDescription(MachineDescription& machine, std::string& error, ModemIo& io, const SerialPaths& paths) {
  std::string name = FindInCurrentDirectory(kMachineFileName);
  // A missing file is no error: each COM port gets the standard device FreeStandardPort offers for
  // its number, and a port with none keeps its default description.
  if (name.empty()) {
    machine = MachineDescription{};
    for (int i = 0; i < kComPorts; ++i) {
      std::string device = FreeStandardPort(i + 1, io, paths);
      if (!device.empty()) {
        machine.com[i].kind = PortKind::kTty;
        machine.com[i].path = device;
      }
    }
    return true;
  }
  std::ifstream in(CurrentDirectory() + "/" + name, std::ios::binary);
  if (!in) {
    error = name + ": cannot read: " + std::strerror(errno);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Messages carry the name as it is spelled on disk, which may differ in case from
  // kMachineFileName.
  return ParseMachineIni(text.str(), name, machine, error);
}

// Builds the BIOS view of the ports: what kind of port stands behind a base address does not show
// here, only whether there is one.
MachineConfig BiosConfigFor(const MachineDescription& machine) {
  MachineConfig config;
  config.com_count = 0;
  for (int i = 0; i < kComPorts; ++i) {
    bool there = machine.com[i].kind != PortKind::kNone;
    config.com_base[i] = there ? kStandardComBase[i] : 0;
    // The count is the highest port present, not how many there are: with COM3 alone it is 3, and
    // the bases of COM1 and COM2 are 0. A plain count of 1 would leave COM3 outside the range.
    if (there) config.com_count = i + 1;
  }
  return config;
}

}  // namespace platform::host
