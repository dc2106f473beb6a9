// The practice sender: an endless run of generated amateur contacts keyed on a
// status line at a set speed, with an optional random spread of the timing.
#include <time.h>

#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/lines/line_sources.h"

namespace platform {

namespace {

constexpr std::uint64_t kCountsPerTick = 4369;  // the fast divisor
constexpr int kMaxCatchUp = 64;                // elements passed in one call at most
constexpr double kShortestElementDots = 0.25;  // spread never cuts an element below this
constexpr std::size_t kSentenceSize = 256;

// splitmix64: small, fast, and the same sequence everywhere for a seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  // Uniform in [-1, 1).
  double Signed() { return static_cast<double>(Next() >> 11) * (2.0 / 9007199254740992.0) - 1.0; }
  template <std::size_t N>
  std::string_view Pick(const std::string_view (&list)[N]) {
    return list[Below(static_cast<int>(N))];
  }

 private:
  std::uint64_t state_;
};

// Morse of the characters the contact text uses: '.' dot, '-' dash.
const char* MorseOf(char c) {
  switch (c) {
    case 'A': return ".-";    case 'B': return "-...";  case 'C': return "-.-.";  case 'D': return "-..";
    case 'E': return ".";     case 'F': return "..-.";  case 'G': return "--.";   case 'H': return "....";
    case 'I': return "..";    case 'J': return ".---";  case 'K': return "-.-";   case 'L': return ".-..";
    case 'M': return "--";    case 'N': return "-.";    case 'O': return "---";   case 'P': return ".--.";
    case 'Q': return "--.-";  case 'R': return ".-.";   case 'S': return "...";   case 'T': return "-";
    case 'U': return "..-";   case 'V': return "...-";  case 'W': return ".--";   case 'X': return "-..-";
    case 'Y': return "-.--";  case 'Z': return "--..";
    case '0': return "-----"; case '1': return ".----"; case '2': return "..---"; case '3': return "...--";
    case '4': return "....-"; case '5': return "....."; case '6': return "-...."; case '7': return "--...";
    case '8': return "---.."; case '9': return "----.";
    case '/': return "-..-."; case '?': return "..--.."; case ',': return "--..--"; case '.': return ".-.-.-";
    case '=': return "-...-";
    default: return nullptr;
  }
}

// Procedural signs are written <AR> in the text and keyed as one character.
const char* ProsignMorse(std::string_view name) {
  if (name == "AR") return ".-.-.";
  if (name == "KN") return "-.--.";
  if (name == "SK") return "...-.-";
  if (name == "BK") return "-...-.-";
  return nullptr;
}

// A text of fixed capacity; what does not fit is cut.
struct SentenceBuffer {
  char text[kSentenceSize] = {};
  std::size_t len = 0;
  void Clear() { len = 0; }
  void Put(std::string_view s) {
    for (char c : s)
      if (len < kSentenceSize) text[len++] = c;
  }
  void Word(std::string_view s) {
    if (len > 0) Put(" ");
    Put(s);
  }
  std::string_view view() const { return {text, len}; }
};

constexpr std::string_view kPrefixes[] = {"DL", "DK", "DJ", "G",  "M",  "F",  "I",  "EA", "PA", "ON", "OK",
                                          "SP", "OE", "HB9", "LA", "SM", "OH", "OZ", "K",  "W",  "N",  "VE",
                                          "JA", "VK", "YU", "S5", "HA", "LY", "ES", "EI"};
constexpr std::string_view kNames[] = {"HANS", "PETER", "JOHN", "MIKE", "TOM",  "BOB",  "KLAUS", "PIERRE",
                                       "ANNA", "JAN",   "OLE",  "PAUL", "BILL", "FRED", "KARL",  "LUIS",
                                       "MARIO", "ERIK", "JIM",  "DAVE", "ALEX", "IVAN", "MAX",   "SUE"};
constexpr std::string_view kPlaces[] = {"BERLIN", "MUNICH", "HAMBURG", "LONDON", "YORK",  "PARIS",  "LYON",
                                        "ROME",   "MILAN",  "MADRID",  "PRAGUE", "VIENNA", "BERN",  "OSLO",
                                        "BERGEN", "MALMO",  "TURKU",   "GHENT",  "DELFT",  "BOSTON", "DENVER",
                                        "OTTAWA", "OSAKA",  "PERTH",   "CORK",   "TALLINN"};
constexpr std::string_view kRigs[] = {"IC7300", "IC706", "FT991", "FT817", "FT101", "K3", "KX2", "TS590", "TS930",
                                      "HOMEMADE"};
constexpr std::string_view kAntennas[] = {"DIPOLE", "VERTICAL", "YAGI", "LOOP", "WINDOM", "INV V", "LW"};
constexpr std::string_view kPowers[] = {"5", "10", "50", "100", "400"};
constexpr std::string_view kWeather[] = {"SUNNY", "CLOUDY", "RAIN", "SNOW", "FOG", "WINDY", "FINE"};
constexpr std::string_view kReports[] = {"599", "579", "589", "569", "559", "449"};
constexpr std::string_view kGreetings[] = {"GM", "GA", "GE"};
constexpr std::string_view kBands[] = {"80M", "40M", "30M", "20M", "17M", "15M"};

// Writes the running contacts sentence by sentence: a CQ, the answer, the
// exchange of reports, stations and weather, and the farewells, every contact
// with new calls, names and details.
class ContactText {
 public:
  explicit ContactText(std::uint64_t seed) : rng_(seed) {}

  void NextSentence(SentenceBuffer& out) {
    out.Clear();
    if (step_ == 0) NewContact();
    switch (step_) {
      case 0:
        for (int i = 0, n = 2 + rng_.Below(2); i < n; ++i) out.Word("CQ");
        out.Word("DE");
        for (int i = 0, n = 2 + rng_.Below(2); i < n; ++i) out.Word(a_.call.view());
        if (rng_.Below(2)) out.Word("<AR>");
        out.Word("K");
        break;
      case 1:
        out.Word(a_.call.view());
        out.Word("DE");
        out.Word(b_.call.view());
        out.Word(b_.call.view());
        out.Word(rng_.Below(2) ? "<AR>" : "K");
        break;
      case 2:
        Header(out, b_, a_);
        out.Word(greeting_);
        out.Word("ES TNX FER CALL =");
        Exchange(out, b_, a_);
        out.Word("= HW?");
        Header(out, b_, a_);
        out.Word("<KN>");
        break;
      case 3:
        Header(out, a_, b_);
        out.Word("R R FB");
        out.Word(a_.name);
        out.Word("=");
        Exchange(out, a_, b_);
        out.Word("=");
        Header(out, a_, b_);
        out.Word("<KN>");
        break;
      case 4:
        Header(out, b_, a_);
        out.Word("R TNX");
        out.Word(b_.name);
        out.Word("=");
        Station(out, a_);
        out.Word("=");
        Header(out, b_, a_);
        out.Word(rng_.Below(2) ? "<KN>" : "<BK>");
        break;
      case 5:
        Header(out, a_, b_);
        out.Word("FB =");
        Station(out, b_);
        out.Word("= TNX FER QSO");
        out.Word(a_.name);
        out.Put(",");
        out.Word("73 ES GL.");
        Header(out, a_, b_);
        out.Word("<SK>");
        break;
      default:
        out.Word("TU");
        out.Word(b_.name);
        out.Word("73 <SK>");
        out.Word(b_.call.view());
        out.Word("DE");
        out.Word(a_.call.view());
        out.Word("TU E E");
        break;
    }
    step_ = (step_ + 1) % 7;
  }

 private:
  struct Call {
    char text[12] = {};
    std::size_t len = 0;
    std::string_view view() const { return {text, len}; }
  };
  struct Operator {
    Call call;
    std::string_view name, place, rig, antenna, power, weather, report;
    int temperature = 0;
  };

  void NewCall(Call& call, int prefix) {
    SentenceBuffer b;
    b.Put(kPrefixes[prefix]);
    char digit = static_cast<char>('0' + rng_.Below(10));
    if (b.view().back() < '0' || b.view().back() > '9') b.Put(std::string_view(&digit, 1));
    for (int i = 0, n = 1 + rng_.Below(3); i < n; ++i) {
      char letter = static_cast<char>('A' + rng_.Below(26));
      b.Put(std::string_view(&letter, 1));
    }
    if (rng_.Below(12) == 0) b.Put("/P");
    call.len = b.len < sizeof call.text ? b.len : sizeof call.text;
    std::memcpy(call.text, b.text, call.len);
  }

  void NewOperator(Operator& op, int prefix, int name) {
    NewCall(op.call, prefix);
    op.name = kNames[name];
    op.place = rng_.Pick(kPlaces);
    op.rig = rng_.Pick(kRigs);
    op.antenna = rng_.Pick(kAntennas);
    op.power = rng_.Pick(kPowers);
    op.weather = rng_.Pick(kWeather);
    op.report = rng_.Pick(kReports);
    op.temperature = rng_.Below(35);
  }

  // The two stations get different prefixes and names, so neither is ever
  // mistaken for the other; drawn by offset, the choice takes bounded time.
  void NewContact() {
    constexpr int kPrefixCount = static_cast<int>(std::size(kPrefixes));
    constexpr int kNameCount = static_cast<int>(std::size(kNames));
    int prefix = rng_.Below(kPrefixCount), name = rng_.Below(kNameCount);
    NewOperator(a_, prefix, name);
    NewOperator(b_, (prefix + 1 + rng_.Below(kPrefixCount - 1)) % kPrefixCount,
                (name + 1 + rng_.Below(kNameCount - 1)) % kNameCount);
    greeting_ = rng_.Pick(kGreetings);
  }

  static void Header(SentenceBuffer& out, const Operator& to, const Operator& from) {
    out.Word(to.call.view());
    out.Word("DE");
    out.Word(from.call.view());
  }

  // What Sender says to the other: his report, and his own name and place.
  void Exchange(SentenceBuffer& out, const Operator& other, const Operator& sender) {
    out.Word("UR RST");
    out.Word(other.report);
    out.Word(other.report);
    out.Word(rng_.Below(2) ? "ON" : "=");
    out.Word(rng_.Pick(kBands));
    out.Word("= NAME");
    out.Word(sender.name);
    out.Word(sender.name);
    out.Word("= QTH");
    out.Word(sender.place);
    out.Word(sender.place);
  }

  void Station(SentenceBuffer& out, const Operator& op) {
    out.Word("RIG");
    out.Word(op.rig);
    out.Word("PWR");
    out.Word(op.power);
    out.Put("W");
    out.Word("= ANT");
    out.Word(op.antenna);
    out.Word("= WX");
    out.Word(op.weather);
    char temp[4] = {};
    int n = 0;
    if (op.temperature >= 10) temp[n++] = static_cast<char>('0' + op.temperature / 10);
    temp[n++] = static_cast<char>('0' + op.temperature % 10);
    temp[n++] = 'C';
    out.Word("ES");
    out.Word(std::string_view(temp, static_cast<std::size_t>(n)));
    if (rng_.Below(3) == 0) out.Word("HR");
  }

  Random rng_;
  int step_ = 0;
  Operator a_, b_;  // the station calling CQ and the one answering
  std::string_view greeting_;
};

class PracticeLine : public LineBackend {
 public:
  explicit PracticeLine(const PracticeOptions& o)
      : text_(o.seed), jitter_(~static_cast<std::uint64_t>(o.seed)), line_bit_(o.line_bit), clock_(o.clock) {
    double wpm = o.wpm > 0 ? o.wpm : 20;
    dot_counts_ = 1.2 * kPitHz / wpm;
    spread_ = (o.spread_percent > 0 ? (o.spread_percent < 100 ? o.spread_percent : 100) : 0) / 100.0;
    end_ = Duration(7);  // the sender starts after a word gap
  }

  std::uint8_t ModemStatus(std::uint64_t tick) override {
    std::uint64_t now = Now(tick);
    for (int steps = 0; now >= end_; ++steps) {
      // Nobody listened for a long while: go on from here instead of keying
      // the missed elements into the void.
      if (steps == kMaxCatchUp) end_ = now;
      StartNextElement();
    }
    return mark_ ? line_bit_ : 0;
  }

  void ModemControl(std::uint8_t, std::uint64_t) override {}

 private:
  // Time in timer input counts (1193181 a second) since the start.
  std::uint64_t Now(std::uint64_t tick) {
    std::uint64_t raw;
    if (clock_ == LineClock::kTick) {
      raw = tick * kCountsPerTick;
    } else {
      std::uint64_t now_ns = static_cast<std::uint64_t>(TickMomentOrNowNs());  // a batched tick's own moment
      if (!started_) {
        start_ns_ = now_ns;
        started_ = true;
      }
      raw = static_cast<std::uint64_t>(static_cast<unsigned __int128>(now_ns - start_ns_) * kPitHz / 1000000000u);
    }
    // A reprogrammed timer counts from 0 again; the sender's time goes on.
    if (raw + offset_ < last_) offset_ = last_ - raw;
    last_ = raw + offset_;
    return last_;
  }

  std::uint64_t Duration(double dots) {
    double d = dots + spread_ * jitter_.Signed();
    if (d < kShortestElementDots) d = kShortestElementDots;
    std::uint64_t counts = static_cast<std::uint64_t>(d * dot_counts_ + 0.5);
    return counts > 0 ? counts : 1;
  }

  void StartNextElement() {
    if (gap_pending_ > 0) {
      mark_ = false;
      end_ += Duration(gap_pending_);
      gap_pending_ = 0;
      return;
    }
    if (!element_ || *element_ == '\0') NextCharacter();
    mark_ = true;
    end_ += Duration(*element_ == '-' ? 3 : 1);
    ++element_;
    gap_pending_ = *element_ != '\0' ? 1 : NextIsWordGap() ? 7 : 3;
  }

  // Finds the Morse of the next character of the sentence, taking a new
  // sentence when this one is used up.
  void NextCharacter() {
    for (;;) {
      if (pos_ >= sentence_.len) {
        text_.NextSentence(sentence_);
        pos_ = 0;
      }
      std::string_view text = sentence_.view();
      char c = text[pos_];
      if (c == '<') {
        std::size_t close = text.find('>', pos_);
        if (close == std::string_view::npos) close = text.size() - 1;
        element_ = ProsignMorse(text.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
      } else {
        element_ = MorseOf(c);
        ++pos_;
      }
      if (element_) return;
    }
  }

  // True after the last character of a word or of a sentence.
  bool NextIsWordGap() const { return pos_ >= sentence_.len || sentence_.text[pos_] == ' '; }

  ContactText text_;
  Random jitter_;
  SentenceBuffer sentence_;
  std::size_t pos_ = 0;
  const char* element_ = nullptr;
  int gap_pending_ = 0;  // dots of the gap after the element just keyed
  bool mark_ = false;
  std::uint64_t end_ = 0;  // when the current element ends, in counts
  double dot_counts_ = 0;
  double spread_ = 0;  // in dots
  std::uint8_t line_bit_;
  LineClock clock_;
  bool started_ = false;
  std::uint64_t start_ns_ = 0;
  std::uint64_t offset_ = 0, last_ = 0;
};

}  // namespace

std::unique_ptr<LineBackend> MakePracticeLine(const PracticeOptions& options) {
  return std::make_unique<PracticeLine>(options);
}

}  // namespace platform
