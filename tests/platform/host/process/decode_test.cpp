// zeltrix --decode against the station's own screen: the same file on the
// simulated machine's receive line gives the TEXT window's rows, and the
// decode run prints them, each at the moment its text begins; files it cannot
// use end with one line and code 2.
#include "platform/host/process/decode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "cwgen/cw_signal.h"
#include "platform/hardware.h"
#include "platform/host/terminal/cp437.h"
#include "platform/lines/line_sources.h"
#include "rx/morse_keying.h"
#include "rx/rx_bench.h"

using namespace platform;
using namespace rx_test;

namespace {

constexpr double kTickSeconds = 4369.0 / 1193181.0;

struct Folder {
  std::string path;
  Folder() {
    char pattern[] = "/tmp/zeltrix-decode-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

std::string Clock(std::uint64_t tick) {
  auto seconds = static_cast<unsigned>(static_cast<double>(tick) * kTickSeconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u", seconds / 60, seconds % 60);
  return text;
}

std::string Utf8(std::string_view cp437) {
  std::string out;
  for (char c : cp437) out += platform::host::kCp437Utf8[static_cast<unsigned char>(c)];
  return out;
}

std::string Trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// The station on the simulated machine with the line the host would build
// for the file: the rows of the TEXT window as they scroll by, read off the
// screen, each as "mm:ss text" with the tick its first character other than
// a blank appeared.
std::string ScreenLines(LineBackend& line, std::uint64_t ticks) {
  RxBench b;
  platform::AttachLine(3, &line);
  SetTimerVector({TimerTickHandler, &b.s});
  SetTimerDivisor(kFastTickDivisor);
  auto row_text = [&](int row) { return Trimmed(b.sim.Text(9 + row, 4, 45)); };
  std::string out;
  auto emit = [&](std::uint64_t at, const std::string& text) {
    if (!text.empty()) out += Clock(at) + " " + Utf8(text) + "\n";
  };
  int x = 1, y = 1;  // a cursor at 0 (none yet) stands for the top left
  std::uint64_t start = 0;
  for (std::uint64_t t = 1; t <= ticks; ++t) {
    b.sim.Tick();
    int nx = std::max<int>(b.s.TextCursorX, 1), ny = std::max<int>(b.s.TextCursorY, 1);
    if (ny > y || nx < x) {  // wrapped: the left row is one up, or row 7 after a scroll
      emit(start ? start : t, row_text(ny > y ? y : 7));
      start = 0;
    }
    if (!start && row_text(ny).find_first_not_of(' ') != std::string::npos) start = t;
    x = nx, y = ny;
  }
  if (start) emit(start, row_text(y).substr(0, static_cast<std::size_t>(x - 1)));
  platform::AttachLine(3, nullptr);
  return out;
}

std::string ReadAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  return text;
}

struct Decoded {
  int rc;
  std::string out, err;
};

Decoded Decode(const std::string& path, const platform::host::DecodeOptions& options = {}) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Decoded d{platform::host::RunDecode(path, options, out, err), ReadAll(out), ReadAll(err)};
  std::fclose(out);
  std::fclose(err);
  return d;
}

// Long enough to scroll the eight rows of the TEXT window.
const char* const kContact =
    "CQ CQ CQ DE K9QQ K9QQ K9QQ PSE K = G4ABC DE K9QQ GM OM TNX FER CALL UR RST 599 599 NAME JOHN JOHN QTH YORK "
    "YORK HW? <AR> G4ABC DE K9QQ <KN> = K9QQ DE G4ABC R R FB JOHN TNX FER RPT UR RST 579 579 NAME PETER PETER "
    "QTH LEEDS LEEDS WX CLOUDY TEMP 12C RIG 100 W ANT DIPOLE HW? <AR> K9QQ DE G4ABC <KN> = G4ABC DE K9QQ R R "
    "TNX PETER FB QSO HPE CUAGN 73 ES GL <SK> G4ABC DE K9QQ TU E E";

TEST(RecordingDecodeTest, PrintsTheRowsTheTextWindowShowsForTheSameFile) {
  Folder dir;
  std::vector<cwgen::KeyEdge> edges;
  ASSERT_TRUE(cwgen::KeyText(kContact, 22, 10, 6.0, 3, edges));
  cwgen::SignalOptions noisy;
  noisy.snr_db = 8;
  std::string error, wav = dir.path + "/contact.wav", replay = dir.path + "/contact.txt";
  ASSERT_TRUE(cwgen::WriteWav(wav, cwgen::Render(edges, noisy), noisy.rate_hz, cwgen::SampleFormat::kPcm16, false,
                              error))
      << error;
  std::ofstream(replay) << cwgen::ReplayText(edges);

  for (const std::string& path : {wav, replay}) {
    SCOPED_TRACE(path);
    std::unique_ptr<LineBackend> line;
    if (path == wav) {
      line = MakeWavLine(WavOptions{wav}, error);
    } else {
      ReplayOptions r;
      r.path = replay;
      line = MakeReplayLine(r, error);
    }
    ASSERT_NE(line, nullptr) << error;
    auto ticks = static_cast<std::uint64_t>((edges.back().seconds + 6) / kTickSeconds);
    std::string screen = ScreenLines(*line, ticks);
    line.reset();
    Decoded d = Decode(path);
    EXPECT_EQ(d.rc, 0) << d.err;
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.out, screen);
    EXPECT_GT(std::count(d.out.begin(), d.out.end(), '\n'), 8);  // it has scrolled
  }
  // The replay's text begins with its keying (the first dash at 6.0 s).
  EXPECT_EQ(Decode(replay).out.substr(0, 10), "00:06  CQ ");
}

// --tone fixes the tone as MACHINE.INI's `tone` does: of a weaker sender at
// 700 Hz and a stronger one at 1000 Hz, `tone auto` copies the stronger and
// --tone 700 the other.
TEST(RecordingDecodeTest, AGivenToneCopiesItsSenderWhereAutoTakesTheStrongest) {
  Folder dir;
  std::vector<cwgen::KeyEdge> weak, strong;
  ASSERT_TRUE(cwgen::KeyText("TEST DE K9QQ K9QQ K9QQ NAME JOHN JOHN", 22, 0, 1.0, 1, weak));
  ASSERT_TRUE(cwgen::KeyText("CQ CQ DE DL1ABC DL1ABC DL1ABC PSE K", 20, 0, 0.5, 2, strong));
  cwgen::SignalOptions a, b;
  a.tone_hz = 700;
  a.snr_db = 15;
  a.tail_s = 2;
  b.tone_hz = 1000;
  std::vector<float> samples = cwgen::Render(weak, a);
  const std::vector<float> louder = cwgen::Render(strong, b);
  for (std::size_t i = 0; i < samples.size() && i < louder.size(); ++i) samples[i] = 0.4f * samples[i] + 0.5f * louder[i];
  std::string error, path = dir.path + "/two.wav";
  ASSERT_TRUE(cwgen::WriteWav(path, samples, 8000, cwgen::SampleFormat::kPcm16, false, error)) << error;
  platform::host::DecodeOptions given;
  given.tone_hz = 700;
  const Decoded by_auto = Decode(path), by_tone = Decode(path, given);
  EXPECT_EQ(by_tone.rc, 0) << by_tone.err;
  EXPECT_NE(by_auto.out.find("DL1ABC DL1ABC"), std::string::npos) << by_auto.out;
  EXPECT_EQ(by_auto.out.find("JOHN"), std::string::npos) << by_auto.out;
  EXPECT_NE(by_tone.out.find("NAME JOHN JOHN"), std::string::npos) << by_tone.out;
  EXPECT_EQ(by_tone.out.find("DL1ABC"), std::string::npos) << by_tone.out;
}

// --text: the rows joined as the window wrote them, so that a word gap that
// fell at a row's end still parts the words; each row's text is the one
// --decode prints.
TEST(RecordingDecodeTest, AsRunningTextTheRowsKeepTheBlanksAtTheirEnds) {
  Folder dir;
  std::vector<cwgen::KeyEdge> edges;
  ASSERT_TRUE(cwgen::KeyText(kContact, 22, 0, 1.0, 3, edges));
  const std::string replay = dir.path + "/contact.txt";
  std::ofstream(replay) << cwgen::ReplayText(edges);
  platform::host::DecodeOptions text;
  text.text = true;
  const Decoded lines = Decode(replay), joined = Decode(replay, text);
  ASSERT_EQ(joined.rc, 0);
  ASSERT_EQ(std::count(joined.out.begin(), joined.out.end(), '\n'), 1);
  ASSERT_EQ(joined.out.back(), '\n');
  // The same rows, without their times and the blanks at their ends.
  std::string rows, row;
  for (std::istringstream in(lines.out); std::getline(in, row);) rows += row.substr(6);
  std::string squeezed = joined.out.substr(0, joined.out.size() - 1);
  squeezed.erase(std::remove(squeezed.begin(), squeezed.end(), ' '), squeezed.end());
  rows.erase(std::remove(rows.begin(), rows.end(), ' '), rows.end());
  EXPECT_EQ(squeezed, rows);
  // After the synchro's first words, every word is one that was sent.
  const std::string sent = " " + DecodedView(kContact) + " ";
  std::istringstream words(joined.out);
  std::string word;
  int ends_glued = 0, checked = 0;
  for (int n = 0; words >> word; ++n)
    if (n >= 4) ends_glued += sent.find(" " + word + " ") == std::string::npos, ++checked;
  EXPECT_GT(checked, 60);
  EXPECT_EQ(ends_glued, 0) << joined.out;
}

// A replay file whose line holds still for long (between overs, or a change
// at the end of time) costs a bounded number of ticks per change, and
// prints what running every tick prints.
TEST(RecordingDecodeTest, ALineThatHoldsStillIsNotRunTickByTickAndPrintsTheSame) {
  Folder dir;
  std::vector<cwgen::KeyEdge> first, second;
  ASSERT_TRUE(cwgen::KeyText("CQ CQ DE K9QQ K9QQ K", 20, 10, 1.0, 3, first));
  ASSERT_TRUE(cwgen::KeyText("K9QQ DE G4ABC G4ABC K", 25, 10, 0, 4, second));
  auto after = [](std::vector<cwgen::KeyEdge> edges, double from_s) {
    for (cwgen::KeyEdge& e : edges) e.seconds += from_s;
    return edges;
  };
  struct Row {
    const char* what;
    std::vector<cwgen::KeyEdge> edges;
  } rows[] = {
      {"silence of 40 minutes between overs", [&] {
         std::vector<cwgen::KeyEdge> e = first, later = after(second, first.back().seconds + 2400);
         e.insert(e.end(), later.begin(), later.end());
         return e;
       }()},
      {"a key-down of 25 minutes between overs", [&] {
         std::vector<cwgen::KeyEdge> e = first;
         e.push_back({e.back().seconds + 1, true});
         e.push_back({e.back().seconds + 1500, false});
         std::vector<cwgen::KeyEdge> later = after(second, e.back().seconds + 2);
         e.insert(e.end(), later.begin(), later.end());
         return e;
       }()},
      {"a long silence before the first mark", after(first, 1800.3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir.path + "/steady.txt";
    std::ofstream(path) << cwgen::ReplayText(row.edges);
    platform::host::DecodeOptions skipping, every;
    std::uint64_t skipped_run = 0, every_run = 0;
    skipping.ticks_run = &skipped_run;
    every.ticks_run = &every_run;
    every.every_tick = true;
    const Decoded by_skips = Decode(path, skipping), by_ticks = Decode(path, every);
    EXPECT_EQ(by_skips.rc, 0);
    EXPECT_EQ(by_skips.out, by_ticks.out);
    EXPECT_NE(by_ticks.out.find("K9QQ K9QQ K"), std::string::npos) << by_ticks.out;
    EXPECT_LT(skipped_run, every_run / 10);
  }
  // A mark from the start to the end of time: a dash, printed after some 585,000 years.
  const std::string path = dir.path + "/forever.txt";
  std::ofstream(path) << "0 1\n18446744073709551615 0\n";
  std::uint64_t run = 0;
  platform::host::DecodeOptions o;
  o.ticks_run = &run;
  const Decoded forever = Decode(path, o);
  EXPECT_EQ(forever.rc, 0);
  EXPECT_EQ(forever.out, "307445734561:49 T\n");
  EXPECT_LT(run, 100000u);
}

TEST(RecordingDecodeTest, AFileItCannotUseIsOneLineAndCodeTwo) {
  Folder dir;
  auto file = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir.path + "/" + name, std::ios::binary) << bytes;
    return dir.path + "/" + name;
  };
  std::filesystem::create_directory(dir.path + "/folder");
  struct Case {
    std::string path, error;  // what the error line holds after "zeltrix: "
  } cases[] = {
      {dir.path + "/missing.wav", "cannot open " + dir.path + "/missing.wav: No such file or directory"},
      {dir.path + "/folder", "cannot open " + dir.path + "/folder: Is a directory"},
      {file("text.wav", "not a recording\n"), dir.path + "/text.wav: not a WAV file"},
      {file("riff", "RIFF\x10\0\0\0WAVEjunk"), dir.path + "/riff: not a WAV file"},
      {file("back.txt", "1000 1\n500 0\n"), dir.path + "/back.txt:2: time goes backwards (500 after 1000)"},
      {file("level.txt", "# keying\n1000 2\n"), dir.path + "/level.txt:2: level must be 0 or 1"},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.path);
    EXPECT_EQ(d.rc, 2) << c.path;
    EXPECT_EQ(d.out, "") << c.path;
    EXPECT_EQ(d.err.rfind("zeltrix: " + c.error, 0), 0u) << d.err;
    EXPECT_EQ(std::count(d.err.begin(), d.err.end(), '\n'), 1) << d.err;
  }
}

}  // namespace
