// MACHINE.INI: "KEY = VALUE" lines, # comments, keys and keywords without
// regard to case; every mistake is reported as one line naming its place.
#include "platform/host/process/machine_ini.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <charconv>
#include <cstring>
#include <vector>

#include "core/station.h"
#include "platform/dos.h"
#include "platform/host/net/net_listener.h"

namespace platform::host {

namespace {

// Both ends are allowed. The error text in ParsePort spells out the same 1 to 100, so the two have
// to change together.
constexpr double kMinWpm = 1, kMaxWpm = 100;

// The cast to unsigned char matters: std::tolower on a negative char, as a byte above 0x7F can be,
// is undefined behaviour.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's text, not a copy, so it lives only as long as that text.
// Because \r counts as a blank, lines ending in CR LF parse like lines ending in LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A # starts a comment at the start of a line or after a blank, so that a
// device or file name may still hold one.
std::string_view WithoutComment(std::string_view line) {
  // For example, "COM1 = none # spare" is cut before the #, while "log = a#b.txt" stays whole
  // because the # follows a letter.
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1]))))
      return line.substr(0, i);
  return line;
}

// Splits at runs of blanks; there is no quoting, so a device or file name with a blank in it
// becomes two words. The words are views into the text being parsed, which is why whatever
// outlives the parse is copied into a std::string. An empty or blank value gives an empty vector.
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

// Writes the bit only for a known name, so a failed call leaves the caller's default as it was.
bool LineBit(std::string_view word, std::uint8_t& bit) {
  std::string w = Lower(word);
  if (w == "cts") bit = kMsrCts;
  else if (w == "dsr") bit = kMsrDsr;
  else if (w == "ri") bit = kMsrRi;
  else if (w == "dcd") bit = kMsrDcd;
  else return false;
  return true;
}

// The reverse of LineBit for error texts. DCD is what remains after the other three, so the
// argument has to be one of the four bits LineBit hands out.
const char* LineName(std::uint8_t bit) {
  return bit == kMsrCts ? "CTS" : bit == kMsrDsr ? "DSR" : bit == kMsrRi ? "RI" : "DCD";
}

// The whole word has to be a number: "50ms" stops from_chars before the end and is refused, and so
// are "+50", a negative value and one too large for an int. The output changes only on success.
bool Milliseconds(std::string_view word, int max, int& out) {
  int v = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || end != word.data() + word.size() || v < 0 || v > max) return false;
  out = v;
  return true;
}

// The key line has to be a real line, so its caller passes false for none_allowed and "none" is
// then refused like any unknown word. PTT may do without a line.
bool Wire(std::string_view word, bool none_allowed, WireLine& line) {
  std::string w = Lower(word);
  if (w == "dtr") line = WireLine::kDtr;
  else if (w == "rts") line = WireLine::kRts;
  else if (w == "none" && none_allowed) line = WireLine::kNone;
  else return false;
  return true;
}

// The keying interface of a tty or record port, from Words[Next] on:
// key DTR|RTS (DTR where not given), ptt RTS|DTR|none, lead MS, tail MS.
// Returns the problem, or empty.
std::string ParseKeyingOptions(const std::vector<std::string_view>& words, std::size_t next, KeyingOptions& keying) {
  bool seen_key = false, seen_ptt = false, seen_lead = false, seen_tail = false;
  while (next < words.size()) {
    std::string option = Lower(words[next]);
    // Each option maps to its own flag, so one test catches both an unknown word (null) and a
    // repeated option. Options may come in any order.
    bool* seen = option == "key" ? &seen_key : option == "ptt" ? &seen_ptt : option == "lead" ? &seen_lead
                 : option == "tail" ? &seen_tail : nullptr;
    if (!seen) return "unexpected '" + std::string(words[next]) + "'";
    if (*seen) return option + " given twice";
    *seen = true;
    // Checked before the value is read, since an option as the last word would otherwise index
    // past the end of the vector.
    if (next + 1 >= words.size()) return option + " needs a value";
    std::string_view value = words[next + 1];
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
  // Tested after the loop because key and ptt can come in either order, and so that a line left at
  // its default is compared too. With DTR as the default key line, "ptt DTR" alone is already a
  // conflict.
  if (keying.ptt != WireLine::kNone && keying.ptt == keying.key)
    return std::string("ptt cannot be the key line (") + (keying.key == WireLine::kDtr ? "DTR" : "RTS") + ")";
  // The default lead depends on the final ptt, so it can't be settled while options are still
  // being read: without PTT there is nothing to wait for and it is 0. An explicit "lead 0" counts
  // as given and is kept.
  if (!seen_lead) keying.lead_ms = keying.ptt == WireLine::kNone ? 0 : KeyingOptions::kDefaultLeadMs;
  // Records that the line named at least one keying option, which the values alone can't show when
  // they equal the defaults.
  keying.given = seen_key || seen_ptt || seen_lead || seen_tail;
  return {};
}

// The same range stands in the error text of ParseTone; keep both in step.
constexpr double kMinToneHz = 100, kMaxToneHz = 2400;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The value of one COMn key. Returns the problem, or empty.
std::string ParsePort(const std::vector<std::string_view>& words, const std::string& name, PortDescription& port) {
  // Also guards the words[0] just below.
  if (words.empty()) return name + " needs a value";
  std::string kind = Lower(words[0]);
  std::size_t next = 1;
  // Takes the second word as the port's path and moves next past it, so that option parsing starts
  // at the third word. It changes port and next by reference and returns the problem, or empty.
  auto argument = [&](const char* what) -> std::string {
    if (words.size() < 2) return kind + " needs " + what;
    std::string problem = NameProblem(words[1]);
    if (!problem.empty()) return problem;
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
  } else if (kind == "wav") {
    port.kind = PortKind::kWav;
    problem = argument("a file");
  } else if (kind == "contacts") {
    port.kind = PortKind::kContacts;
    problem = argument("a file");
  } else if (kind == "audio") {
    // The capture device is optional: a first word that is an option keyword names none.
    port.kind = PortKind::kAudio;
    port.path = "default";
    std::string first = words.size() > 1 ? Lower(words[1]) : "tone";
    if (first != "tone" && first != "line") problem = argument("a device");
  } else if (kind == "practice") {
    port.kind = PortKind::kPractice;
    if (words.size() < 2) return "practice needs a speed in words per minute";
    if (!ParseNumberIn(words[1], kMinWpm, kMaxWpm, port.practice.wpm))
      return "bad speed '" + std::string(words[1]) + "': words per minute from 1 to 100";
    next = 2;
  } else {
    return "unknown port type '" + std::string(words[0]) +
           "': tty, record, practice, replay, contacts, audio, wav or none";
  }
  // A missing or bad name is reported before any option is looked at.
  if (!problem.empty()) return problem;
  // These two kinds have their own option set, so the loop for line sources below is not reached
  // for them.
  if (port.kind == PortKind::kTty || port.kind == PortKind::kRecord) return ParseKeyingOptions(words, next, port.keying);

  // The options of the line sources: every one but contacts (whose lines the
  // paddle names) takes line; all but audio capture take clock; practice
  // takes spread, audio and wav take tone.
  const bool practice = port.kind == PortKind::kPractice;
  const bool audio = port.kind == PortKind::kAudio || port.kind == PortKind::kWav;
  bool seen_spread = false, seen_line = false, seen_clock = false, seen_tone = false;
  while (next < words.size()) {
    std::string option = Lower(words[next]);
    // Whether an option is known depends on the port kind. A valid word on the wrong kind, such as
    // "spread" on a wav port, gets the same answer as a misspelt one.
    bool known = (option == "line" && port.kind != PortKind::kContacts) ||
                 (option == "clock" && port.kind != PortKind::kAudio) ||
                 (option == "spread" && practice) || (option == "tone" && audio);
    if (!known) return "unexpected '" + std::string(words[next]) + "'";
    // The last alternative stands for clock, which holds only because the test above has already
    // let through nothing but the four option names.
    bool& seen = option == "spread" ? seen_spread : option == "line" ? seen_line
                 : option == "tone" ? seen_tone : seen_clock;
    if (seen) return option + " given twice";
    seen = true;
    if (next + 1 >= words.size()) return option + " needs a value";
    std::string_view value = words[next + 1];
    next += 2;
    if (option == "spread") {
      if (!ParseNumberIn(value, 0, 100, port.practice.spread_percent))
        return "bad spread '" + std::string(value) + "': percent of a dot from 0 to 100";
    } else if (option == "tone") {
      // ParseTone words its own error, so the text is passed on unchanged.
      if (std::string problem = ParseTone(value, port.tone_hz); !problem.empty()) return problem;
    } else if (option == "line") {
      if (!LineBit(value, port.line_bit)) return "bad line '" + std::string(value) + "': CTS, DSR, RI or DCD";
    } else {
      // An unknown clock word is an error and never falls back to the default.
      std::string v = Lower(value);
      if (v == "tick" || v == "ticks") port.clock = LineClock::kTick;
      else if (v == "wall") port.clock = LineClock::kWall;
      else return "bad clock '" + std::string(value) + "': tick or wall";
    }
  }
  return {};
}

// `paddle = COMn [dot LINE] [dash LINE] [MODE] [reverse] [autospace] [hang MS]`.
// Returns the problem, or empty.
std::string ParsePaddle(const std::vector<std::string_view>& words, PaddleWiring& paddle) {
  if (words.empty()) return "paddle needs a port, COM1 to COM4";
  std::string port = Lower(words[0]);
  // The length is tested first, so reading port[3] is in bounds. The digit has to lie between '1'
  // and the number of ports: "com2" gives com 2, while "com0", "com5" and "com10" are refused.
  if (port.size() != 4 || port.compare(0, 3, "com") != 0 || port[3] < '1' || port[3] > '0' + kComPorts)
    return "bad paddle port '" + std::string(words[0]) + "': COM1 to COM4";
  paddle.com = port[3] - '0';
  struct Mode { const char* name; PaddleMode mode; };
  static constexpr Mode kModes[] = {{"iambic-a", PaddleMode::kIambicA}, {"iambic-b", PaddleMode::kIambicB},
                                    {"ultimatic", PaddleMode::kUltimatic}, {"bug", PaddleMode::kBug},
                                    {"straight", PaddleMode::kStraight}};
  // Keeps the mode as the user typed it. It serves both to detect a second mode and to quote the
  // first one in the message.
  std::string mode_given;
  bool seen_dot = false, seen_dash = false, seen_hang = false;
  for (std::size_t next = 1; next < words.size(); ++next) {
    std::string option = Lower(words[next]);
    const Mode* mode =
        std::find_if(std::begin(kModes), std::end(kModes), [&](const Mode& m) { return option == m.name; });
    if (mode != std::end(kModes)) {
      if (!mode_given.empty()) return "two modes, '" + mode_given + "' and '" + std::string(words[next]) + "'";
      mode_given = std::string(words[next]);
      paddle.mode = mode->mode;
      continue;
    }
    // These two take no value, and the wiring's own flag doubles as the mark that the word was
    // seen. That relies on both being false on entry, as in a freshly reset description.
    if (option == "reverse" || option == "autospace") {
      bool& flag = option == "reverse" ? paddle.reverse : paddle.autospace;
      if (flag) return option + " given twice";
      flag = true;
      continue;
    }
    bool* seen = option == "dot" ? &seen_dot : option == "dash" ? &seen_dash : option == "hang" ? &seen_hang : nullptr;
    if (!seen)
      return "unexpected '" + std::string(words[next]) +
             "': dot, dash, iambic-a, iambic-b, ultimatic, bug, straight, reverse, autospace or hang";
    if (*seen) return option + " given twice";
    *seen = true;
    if (next + 1 >= words.size()) return option + " needs a value";
    // Steps onto the value, and the loop's own ++next then steps past it. With "dot CTS dash DSR"
    // the loop therefore looks at "dot" and then at "dash".
    std::string_view value = words[++next];
    if (option == "hang") {
      if (!Milliseconds(value, PaddleWiring::kMaxHangMs, paddle.hang_ms))
        return "bad hang '" + std::string(value) + "': milliseconds from 0 to " +
               std::to_string(PaddleWiring::kMaxHangMs);
    } else if (!LineBit(value, option == "dot" ? paddle.dot_bit : paddle.dash_bit)) {
      return "bad " + option + " '" + std::string(value) + "': CTS, DSR, RI or DCD";
    }
  }
  // Compared at the end, so that a line left at its default counts as well: naming only the dot
  // can collide with the dash's default line.
  if (paddle.dot_bit == paddle.dash_bit) return std::string("dot and dash both on ") + LineName(paddle.dot_bit);
  return {};
}

// What the lines say of each other: the paddle's port is there and its
// contacts are not the line that port's source drives, and a contacts port
// has the paddle. The problem of the earliest line it concerns, or empty.
std::string CrossProblem(const MachineDescription& machine, int& line) {
  // This runs once the whole text is parsed, because a paddle line may stand above the port it
  // names.
  std::string problem;
  line = 0;
  auto note = [&](int at, std::string text) {
    if (line == 0 || at < line) line = at, problem = std::move(text);
  };
  const PaddleWiring& paddle = machine.paddle;
  for (int i = 0; i < kComPorts; ++i) {
    const PortDescription& port = machine.com[i];
    const std::string name = "COM" + std::to_string(i + 1);
    if (port.kind == PortKind::kContacts && paddle.com != i + 1)
      note(port.source_line, "contacts needs a paddle on " + name + " (paddle = " + name + ")");
  }
  // With no paddle com is 0, which would index before the array. The loop above needs no such
  // guard: 0 equals no port number, so every contacts port is then reported.
  if (paddle.com) {
    const PortDescription& port = machine.com[paddle.com - 1];
    const std::string name = "COM" + std::to_string(paddle.com);
    // The kinds whose source sets line_bit itself. A paddle contact on that same bit would share
    // one input with the source. Tty, record and contacts ports don't drive line_bit and aren't
    // checked here.
    const bool drives = port.kind == PortKind::kPractice || port.kind == PortKind::kReplay ||
                        port.kind == PortKind::kAudio || port.kind == PortKind::kWav;
    if (port.kind == PortKind::kNone) {
      note(machine.paddle_line, "paddle on " + name + ", which is none: name the port it is wired to");
    } else if (drives && (port.line_bit == paddle.dot_bit || port.line_bit == paddle.dash_bit)) {
      const char* which = port.line_bit == paddle.dot_bit ? "dot" : "dash";
      note(machine.paddle_line, std::string(which) + " on " + LineName(port.line_bit) + ", the line " + name +
                                    "'s receive source drives (line " + std::to_string(port.source_line) + ")");
    }
  }
  return problem;
}

// A file as the file system knows it: an existing one by device and inode, one
// still to be made by its folder's and its own name.
struct FileIdentity {
  // For a file still to be made, these two are those of its folder, and the name tells it apart
  // from the folder and from other new files there.
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // empty for an existing file
  bool operator==(const FileIdentity&) const = default;
};

bool IdentityOf(const std::string& path, FileIdentity& id) {
  // stat follows links, so a link and its target get the same identity.
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id = {st.st_dev, st.st_ino, {}};
    return true;
  }
  // For a missing "out/copy.txt" the folder is "out" and the name "copy.txt"; for "/copy.txt" the
  // folder is "/"; without a slash it is ".".
  std::size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (stat(folder.c_str(), &st) != 0) return false;  // its open will say why
  id = {st.st_dev, st.st_ino, slash == std::string::npos ? path : path.substr(slash + 1)};
  return true;
}

// Paths in the description are taken from the current directory, which is
// the station folder; the DOS layer may look at another one (the tests).
std::string HostPath(const std::string& path) {
  // An absolute path passes unchanged; anything else is joined to the DOS layer's current
  // directory. Paths have to go through here before IdentityOf, which would otherwise resolve them
  // against the process's own directory.
  if (!path.empty() && path[0] == '/') return path;
  return CurrentDirectory() + "/" + path;
}

// A name the station reads or writes when it stands in its folder.
bool IsStationName(std::string_view name) {
  // Compared in upper case, as DOS sees names, so "morse.buf" counts. The tail test asks for
  // something before the dot, so a file named just ".BUF" does not.
  std::string up = Upper(name);
  auto ends = [&](std::string_view tail) {
    return up.size() > tail.size() && up.compare(up.size() - tail.size(), tail.size(), tail) == 0;
  };
  return up == kConfigFileName || up == kMachineFileName || ends(".BUF") || ends(".MAC");
}

// The file or device a port uses, and what it is to that port; a new port
// kind with a file or a device goes here.
const std::string* PortFileOf(const PortDescription& port, const char*& what) {
  // The result points into the port description, so it is valid only as long as that is. Kinds
  // without a file to compare give null and leave what untouched; audio is among them because its
  // path names a sound device, not a file.
  switch (port.kind) {
    case PortKind::kTty: what = "tty device"; return &port.path;
    case PortKind::kRecord: what = "record file"; return &port.path;
    case PortKind::kReplay: what = "replay file"; return &port.path;
    case PortKind::kWav: what = "wav file"; return &port.path;
    case PortKind::kContacts: what = "contacts file"; return &port.path;
    default: return nullptr;
  }
}

// The text of the description, up to the limit of the station's own files
// (what lies beyond is no more of it). Only a regular file: the open cannot
// block on a FIFO, and a device would never end.
bool ReadDescription(const std::string& path, std::string& text, std::string& why) {
  // O_NOCTTY keeps an open of a terminal under this name from making it the controlling terminal
  // of the process.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  // The type is checked on the open descriptor rather than on the path, so what is checked is what
  // gets read. Zeroing st keeps the S_ISDIR test below defined even if fstat fails.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    close(fd);
    return false;
  }
  char buf[65536];
  // Each read asks for no more than what is left up to the limit, so the text never grows past it.
  // The text is appended to, so the caller passes an empty string.
  while (text.size() < kTextFileReadLimit) {
    ssize_t n = read(fd, buf, std::min<std::size_t>(sizeof buf, kTextFileReadLimit - text.size()));
    // A read interrupted by a signal is repeated; other errors close the descriptor and fail, and
    // the caller must not use the text gathered so far.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

bool CheckPortFiles(const MachineDescription& machine, std::string& error) {
  // Only record ports and the copy log are written to, so without either there is nothing to
  // protect, and the folder isn't listed.
  bool any_file = !machine.log_path.empty();
  for (const PortDescription& port : machine.com) any_file |= port.kind == PortKind::kRecord;
  if (!any_file) return true;  // a large folder costs nothing then
  FileIdentity folder;
  bool have_folder = IdentityOf(CurrentDirectory(), folder);
  const std::vector<ListedName> listed = ListCurrentDirectory();
  // The record ports' files, and the copy log after them (index kComPorts).
  for (int i = 0; i <= kComPorts; ++i) {
    bool log = i == kComPorts;
    // Ports that only read are skipped as subjects here, but they still count as the other side in
    // the comparison further down.
    if (log ? machine.log_path.empty() : machine.com[i].kind != PortKind::kRecord) continue;
    const std::string& path = log ? machine.log_path : machine.com[i].path;
    auto fail = [&](const std::string& problem) {
      error = PlaceOf(machine, log ? machine.log_line : machine.com[i].source_line) +
              (log ? ": log file '" : ": record file '") + path + "' " + problem;
      return false;
    };
    const std::string target_path = HostPath(path);
    FileIdentity target;
    // Without an identity, say because the folder is missing, there is nothing to compare. The
    // check passes on and leaves the error to the later open.
    if (!IdentityOf(target_path, target)) continue;
    if (target.name.empty()) {
      // An existing file is one of the station's only by a link in the folder,
      // by its own name there, or by a second hard link: every other name the
      // listing shows as a plain file or folder is some other file.
      struct stat st;
      char resolved[PATH_MAX];
      // More than one hard link means another name in the folder may be the same file, so the
      // entry names alone can't settle it.
      const bool linked = stat(target_path.c_str(), &st) == 0 && st.st_nlink > 1;
      // Resolves links to the file's real path; own_name is its last part. If this fails, no name
      // can be ruled out and each station name in the listing is compared by identity.
      const char* real = realpath(target_path.c_str(), resolved);
      const std::string own_name = real ? std::string(std::strrchr(resolved, '/') + 1) : std::string();
      for (const ListedName& entry : listed) {
        // The cheap name tests come first, so that IdentityOf and its stat run only for entries
        // that could be the target.
        if (!IsStationName(entry.name) || !(entry.kind_open || linked || !real || entry.name == own_name)) continue;
        FileIdentity id;
        if (IdentityOf(HostPath(entry.name), id) && id == target) return fail("is the station's own " + entry.name);
      }
    }
    // A file that doesn't exist yet can't match a listed entry, so it is judged by the name it
    // will get and by its folder.
    if (have_folder && !target.name.empty() && IsStationName(target.name)) {
      // With the name cleared, the identity is that of the folder it will be made in, and can be
      // compared with the station folder. A "notes.mac" in some other folder is therefore allowed.
      FileIdentity parent = target;
      parent.name.clear();
      if (parent == folder) return fail("would be read as one of the station's own files");
    }
    // A port isn't compared with itself. For the copy log i is kComPorts, so it is compared with
    // every port. For example, COM1 recording to a.rec while COM2 replays ./a.rec gives the same
    // device and inode, and COM1's line is reported.
    for (int j = 0; j < kComPorts; ++j) {
      const char* what = "";
      const std::string* other = PortFileOf(machine.com[j], what);
      FileIdentity id;
      if (j != i && other && IdentityOf(HostPath(*other), id) && id == target)
        return fail("is COM" + std::to_string(j + 1) + "'s " + what + " too");
    }
  }
  return true;
}

// The view carries its full length, so a NUL inside it is found here; the c_str() passed to stat
// and open later would end at it.
std::string NameProblem(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return "a NUL byte in the name";
  return {};
}

bool ParseNumberIn(std::string_view word, double min, double max, double& out) {
  double v = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  // Written as a negated "in range" because comparisons with nan are false, so nan is refused; "v
  // < min || v > max" would let it through. A word with anything after the number is refused too.
  if (ec != std::errc() || end != word.data() + word.size() || !(v >= min && v <= max)) return false;
  out = v;
  return true;
}

std::string ParseTone(std::string_view value, double& tone_hz) {
  // The 0 set first is what "auto" leaves in place. After a bad value the tone is 0 as well, so
  // the caller has to look at the returned problem.
  tone_hz = 0;
  if (Lower(value) != "auto" && !ParseNumberIn(value, kMinToneHz, kMaxToneHz, tone_hz))
    return "bad tone '" + std::string(value) + "': auto or 100 to 2400 Hz";
  return {};
}

std::string ParseListenAddress(std::string_view value, NetKeyerDescription& out) {
  std::string_view port = value;
  // Without a colon the whole value is the port and the address keeps its loopback default. With
  // one, the part before it has to parse as an address, so ":6789" is an error and not a short
  // form.
  std::size_t colon = value.rfind(':');
  if (colon != std::string_view::npos) {
    std::string address(value.substr(0, colon));
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
      return "bad cwdaemon address '" + address + "': a dotted IPv4 address such as 127.0.0.1";
    out.address = ntohl(parsed.s_addr);
    if (std::string problem = SharedAddressProblem(out.address, SubnetBroadcasts()); !problem.empty()) return problem;
    port = value.substr(colon + 1);
  }
  // Parsed as an int, so that 70000 is seen as out of range and not cut to 16 bits; the cast below
  // is then lossless.
  int n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (ec != std::errc() || end != port.data() + port.size() || n < 1 || n > 65535)
    return "bad cwdaemon port '" + std::string(port) + "': a UDP port from 1 to 65535";
  out.port = static_cast<std::uint16_t>(n);
  // Set last, so a value with a bad port doesn't switch the keyer on, even though its address has
  // already been stored.
  out.enabled = true;
  return {};
}

// Pairs the description's file name with a line; the caller supplies a line recorded during the
// parse, such as a port's source_line.
std::string PlaceOf(const MachineDescription& machine, int line) {
  return machine.file_name + ":" + std::to_string(line);
}

bool ParseMachineIni(std::string_view text, const std::string& file_name, MachineDescription& machine, std::string& error) {
  // Starts from the defaults, so nothing from an earlier description survives. After a failure the
  // machine holds whatever the lines before the mistake had set, so callers must not use it.
  machine = MachineDescription{};
  machine.file_name = file_name;
  // Two slots follow the ports, so with four ports sound is 4 and cwdaemon 5. In given, 0 means
  // not yet seen, which works because lines count from 1. The log and paddle keys use their own
  // line fields for this.
  constexpr int kSoundSlot = kComPorts, kNetSlot = kComPorts + 1;
  int given[kComPorts + 2] = {};  // line of each key so far: the ports, sound, cwdaemon
  int number = 0;
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // as editors on Windows save UTF-8
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // On a last line without a newline, end is npos and substr takes all that is left; the text is
    // then set to empty, which ends the loop.
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank and comment lines are skipped, so that the number matches what an
    // editor shows.
    ++number;
    std::string_view line = Trim(WithoutComment(raw));
    if (line.empty()) continue;
    auto fail = [&](const std::string& problem) {
      error = file_name + ":" + std::to_string(number) + ": " + problem;
      return false;
    };
    // Only the first = separates, so a value may hold more of them: "sound = plughw:CARD=Device"
    // keeps its device name whole.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected KEY = VALUE");
    std::string key = Lower(Trim(line.substr(0, eq)));
    std::vector<std::string_view> words = Words(line.substr(eq + 1));
    if (key == "log") {
      if (machine.log_line) return fail("log already given on line " + std::to_string(machine.log_line));
      if (words.empty()) return fail("log needs a file name");
      if (words.size() > 1) return fail("unexpected '" + std::string(words[1]) + "'");
      std::string problem = NameProblem(words[0]);
      if (!problem.empty()) return fail(problem);
      machine.log_path = std::string(words[0]);
      machine.log_line = number;
      continue;
    }
    if (key == "paddle") {
      if (machine.paddle_line) return fail("paddle already given on line " + std::to_string(machine.paddle_line));
      // Set before parsing; CrossProblem later reports the paddle's conflicts at this line.
      machine.paddle_line = number;
      std::string problem = ParsePaddle(words, machine.paddle);
      if (!problem.empty()) return fail(problem);
      continue;
    }
    int slot = -1;
    if (key.size() == 4 && key.compare(0, 3, "com") == 0 && key[3] >= '1' && key[3] <= '0' + kComPorts)
      slot = key[3] - '1';
    else if (key == "sound")
      slot = kSoundSlot;
    else if (key == "cwdaemon")
      slot = kNetSlot;
    else
      return fail("unknown key '" + std::string(Trim(line.substr(0, eq))) + "'");
    std::string name = slot < kComPorts ? "COM" + std::to_string(slot + 1) : slot == kSoundSlot ? "sound" : "cwdaemon";
    // Refuses a second line for the same key instead of letting it override the first. "COM1 =
    // none" counts as given too, so it can't be followed by another COM1 line.
    if (given[slot]) return fail(name + " already given on line " + std::to_string(given[slot]));
    given[slot] = number;

    if (slot == kNetSlot) {
      if (words.empty()) return fail("cwdaemon needs a port, or ADDRESS:PORT");
      if (words.size() > 1) return fail("unexpected '" + std::string(words[1]) + "'");
      std::string problem = ParseListenAddress(words[0], machine.cwdaemon);
      if (!problem.empty()) return fail(problem);
      machine.cwdaemon.source_line = number;
      continue;
    }
    if (slot == kSoundSlot) {
      if (words.empty()) return fail("sound needs a value");
      if (words.size() > 1) return fail("unexpected '" + std::string(words[1]) + "'");
      std::string problem = NameProblem(words[0]);
      if (!problem.empty()) return fail(problem);
      machine.sound_line = number;
      // The two keywords are stored in lower case whatever the user typed, so later code can
      // compare them exactly. A device name keeps its case.
      machine.sound = Lower(words[0]) == "none" ? "none" : Lower(words[0]) == "default" ? "default" : std::string(words[0]);
      continue;
    }
    PortDescription& port = machine.com[slot];
    // Kept for later messages: CrossProblem and CheckPortFiles name this line when the port
    // conflicts with something else.
    port.source_line = number;
    std::string problem = ParsePort(words, name, port);
    if (!problem.empty()) return fail(problem);
  }
  int line = 0;
  if (std::string problem = CrossProblem(machine, line); !problem.empty()) {
    error = file_name + ":" + std::to_string(line) + ": " + problem;
    return false;
  }
  // A paddle's common may be wired to RTS: a tty port holds it high (unless
  // it keys or switches PTT there).
  if (machine.paddle.com && machine.com[machine.paddle.com - 1].kind == PortKind::kTty)
    machine.com[machine.paddle.com - 1].keying.hold_rts = true;
  return true;
}

bool LoadMachineDescription(MachineDescription& machine, std::string& error, ModemIo& io, const SerialPaths& paths) {
  // Any entry of that name counts: a folder, a FIFO or a broken link is an
  // error, never silently the default machine.
  std::string name = FindEntryInCurrentDirectory(kMachineFileName);
  // Without the file, file_name stays empty, which is how NoPortsNotice tells the default machine
  // from a described one. Each standard port that yields a device becomes a tty port; the others
  // stay at none.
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
  std::string text;
  // The reason for a failure is returned in error and wrapped with the file name just below.
  if (!ReadDescription(CurrentDirectory() + "/" + name, text, error)) {
    error = name + ": cannot read: " + error;
    return false;
  }
  return ParseMachineIni(text, name, machine, error);
}

std::string NoPortsNotice(const MachineDescription& machine) {
  // A non-empty file name means a description was read, so even one with no ports gets no notice.
  if (!machine.file_name.empty()) return {};
  for (const PortDescription& port : machine.com)
    if (port.kind != PortKind::kNone) return {};
  return "zeltrix: no MACHINE.INI here and no serial port /dev/ttyS0..3 answered: the station had no line to "
         "hear or key. Name the ports in a MACHINE.INI in this folder (see the README).";
}

void ResetMachineFor(const MachineDescription& machine) {
  // The wiring is passed on without a paddle as well; its com is then 0.
  ResetMachine(BiosConfigFor(machine));
  SetPaddleWiring(machine.paddle);
}

MachineConfig BiosConfigFor(const MachineDescription& machine) {
  MachineConfig config;
  config.com_count = 0;
  for (int i = 0; i < kComPorts; ++i) {
    bool there = machine.com[i].kind != PortKind::kNone;
    config.com_base[i] = there ? kStandardComBase[i] : 0;
    // The highest port present, not the number of them: with only COM1 and COM3 the count is 3 and
    // the bases are 0x3F8, 0, 0x3E8, 0. Counting ports instead would give 2 and hide COM3.
    if (there) config.com_count = i + 1;
  }
  return config;
}

}  // namespace platform::host
