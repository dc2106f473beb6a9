// A WAV recording as the receive line: generated signals with noise, fading
// and a second carrier decoded by the whole receiver; `tone auto`; the level
// per tick against the replay of the same keying; files it cannot use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cwgen/cw_signal.h"
#include "platform/host/process/decode.h"
#include "platform/lines/line_sources.h"
#include "platform/lines/tone_detector.h"
#include "rx/morse_keying.h"
#include "rx/station_reception.h"

using namespace platform;
using namespace rx_test;

namespace {

const char* const kText = "CQ CQ DE K9QQ K9QQ K = UR RST 599 599 NAME JOHN QTH YORK HW? <KN>";

struct WavLineTest : ::testing::Test {
  SimMachine files;  // a folder for the files; each reception builds its own machine

  std::string PathOf(const std::string& name) const { return files.Directory() + "/" + name; }

  std::string Write(const std::string& name, const std::vector<cwgen::KeyEdge>& edges, const cwgen::SignalOptions& o,
                    cwgen::SampleFormat format = cwgen::SampleFormat::kPcm16, bool stereo = false) {
    std::string error, path = PathOf(name);
    EXPECT_TRUE(cwgen::WriteWav(path, cwgen::Render(edges, o), o.rate_hz, format, stereo, error)) << error;
    return path;
  }

  std::unique_ptr<LineBackend> Open(const std::string& path, double tone_hz = 0) {
    WavOptions w;
    w.path = path;
    w.tone_hz = tone_hz;
    std::string error;
    std::unique_ptr<LineBackend> line = MakeWavLine(w, error);
    EXPECT_NE(line, nullptr) << error;
    return line;
  }
};

std::vector<cwgen::KeyEdge> Keying(const char* text, double wpm, double start_s = 0.5, double spread = 0) {
  std::vector<cwgen::KeyEdge> edges;
  EXPECT_TRUE(cwgen::KeyText(text, wpm, spread, start_s, 7, edges));
  return edges;
}

// Two senders of equal strength, the second Apart_hz above the first, as a
// contact's overs go: the first calls from 0.5 s to 14.4 s, the second
// answers from Answer_s on, each keyed by a keyer of its own; noise at +10 dB.
const char* const kCall = "CQ CQ DE K9QQ K9QQ K";
const char* const kAnswer = "K9QQ DE DL1ABC DL1ABC UR RST 579 579 NAME HANS QTH BERLIN HW? K";
constexpr double kCallEndS = 14.4, kAnswerS = 16;
std::vector<float> Overs(double apart_hz, double answer_s = kAnswerS) {
  std::vector<cwgen::KeyEdge> call, reply;
  EXPECT_TRUE(cwgen::KeyText(kCall, 20, 0, 0.5, 1, call));
  EXPECT_TRUE(cwgen::KeyText(kAnswer, 22, 0, answer_s, 2, reply));
  cwgen::SignalOptions a, b;
  a.tone_hz = 600;
  a.snr_db = 10;
  a.tail_s = reply.back().seconds + 1.5 - call.back().seconds;
  b.tone_hz = 600 + apart_hz;
  std::vector<float> mixed = cwgen::Render(call, a);
  const std::vector<float> second = cwgen::Render(reply, b);
  // Rendered without noise the second is louder by what the first leaves for its noise's peaks.
  const double amplitude_a = a.peak_level / (1 + 4 * std::sqrt(a.rate_hz / 2 / 500 / (2 * std::pow(10, a.snr_db / 10))));
  for (std::size_t i = 0; i < mixed.size() && i < second.size(); ++i)
    mixed[i] = static_cast<float>(0.5 * (mixed[i] + second[i] * amplitude_a / b.peak_level));
  return mixed;
}

// Forwards a line, and asks it to search for its tone anew at one tick, as
// the station's Home key does.
class HomeAt final : public LineBackend {
 public:
  HomeAt(LineBackend& line, std::uint64_t tick) : line_(line), tick_(tick) {}
  std::uint8_t ModemStatus(std::uint64_t tick) override { return line_.ModemStatus(tick); }
  void ModemControl(std::uint8_t mcr, std::uint64_t tick) override { line_.ModemControl(mcr, tick); }
  void HearUpTo(std::uint64_t tick) override {
    if (tick == tick_) line_.SearchTone(tick - 1);  // pressed after the tick before
    line_.HearUpTo(tick);
  }

 private:
  LineBackend& line_;
  std::uint64_t tick_;
};

TEST_F(WavLineTest, EveryCharacterAfterTheLockIsRightFromSixDecibelsUp) {
  const std::string sent = DecodedView(kText);
  struct Row {
    double wpm, snr_db, fade_db, carrier_hz;  // with fading, the SNR at its deepest
    double tone_hz;  // given, or 0 for `tone auto`
  } rows[] = {
      {20, 6, 0, 0, 600},    {30, 6, 0, 0, 600},    {20, 6, 0, 0, 0},    {30, 6, 0, 0, 0},
      {20, 6, 10, 0, 600},   {30, 6, 10, 0, 0},     {20, 6, 0, 200, 600}, {30, 6, 0, -200, 0},
      {20, 20, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.wpm << " wpm, " << row.snr_db << " dB, fading " << row.fade_db
                                      << " dB, carrier " << row.carrier_hz << " Hz, tone " << row.tone_hz);
    cwgen::SignalOptions o;
    o.tone_hz = 600;
    o.snr_db = row.snr_db + row.fade_db;
    o.fade_depth_db = row.fade_db;
    o.fade_period_s = 5;
    o.carrier_offset_hz = row.carrier_hz;
    std::vector<cwgen::KeyEdge> edges = Keying(kText, row.wpm);
    auto line = Open(Write("signal.wav", edges, o), row.tone_hz);
    ASSERT_NE(line, nullptr);
    // With `tone auto`, from 2 s on: the search may miss the first characters.
    Reception r = Receive(*line, edges.back().seconds + 1.5, row.tone_hz == 0 ? 2.5 : 0);
    ASSERT_NE(r.lock_tick, 0u) << "never locked";
    EXPECT_TRUE(EndsWith(sent, r.text_after_lock))
        << "after the lock: \"" << Readable(r.text_after_lock) << "\"\nsent: \"" << sent << "\"";
    EXPECT_GT(r.text_after_lock.size() + 30, sent.size()) << Readable(r.text_after_lock);
  }
}

// Senders light and heavy, slow and fast, keyed as many keyers shape it
// (the rise and fall inside the element): the weight is the sender's, and
// the detector takes it out. Three noise seeds a cell, some 60 characters
// each, at +6 dB: every character after the lock's word is right, the lock
// being the first "*" at the sender's speed. (The word under way at the lock
// is not copy: the station may lock in the middle of it. From 35 WPM on the
// synchro, coming down from its start value, may show "*" on the way, and
// garbles the words until it has come down, from a perfect line as well.)
TEST_F(WavLineTest, LightAndHeavySendersAreCopiedFromFifteenToFortyWpm) {
  const std::string sent = DecodedView(kText);
  struct Row {
    double wpm;
    std::size_t most_wrong;  // of the cell's three copies together
  } rows[] = {{15, 0}, {20, 0}, {25, 0}, {30, 0}, {35, 0}, {40, 0}};
  for (const Row& row : rows) {
    const double wpm = row.wpm;
    for (double weight : {-25.0, 0.0, 25.0}) {
      SCOPED_TRACE(::testing::Message() << wpm << " wpm, +6 dB, weight " << weight << " %");
      std::size_t wrong = 0;
      std::string copies;
      for (std::uint32_t seed : {11u, 12u, 13u}) {
        std::vector<cwgen::KeyEdge> edges;
        ASSERT_TRUE(cwgen::KeyText(kText, wpm, 0, 0.5, seed, edges, weight));
        cwgen::SignalOptions o;
        o.snr_db = 6;
        o.seed = seed;
        o.rise_ms = 5;
        o.ramp = cwgen::Ramp::kInside;
        auto line = Open(Write("signal.wav", edges, o), 600);
        ASSERT_NE(line, nullptr);
        Reception r = Receive(*line, edges.back().seconds + 1.5);
        ASSERT_NE(r.speed_lock_tick, 0u) << "seed " << seed << ": never locked";
        EXPECT_GT(r.text_after_speed_lock.size() + 30, sent.size()) << "seed " << seed << ": locked late";
        const std::size_t word = r.text_after_speed_lock.find_first_not_of(' ');
        const std::size_t gap = r.text_after_speed_lock.find(' ', word == std::string::npos ? 0 : word);
        const std::string copy = gap == std::string::npos ? std::string() : r.text_after_speed_lock.substr(gap);
        wrong += cwgen::WrongCharacters(sent, copy);
        copies += "\n  \"" + Readable(r.text_after_speed_lock) + "\"";
      }
      EXPECT_LE(wrong, row.most_wrong) << copies;
    }
  }
}

// Keyed by a generator this project did not write: Debian's ebook2cw (its
// 50-sample ramps inside the element), read with sox, white noise added at
// the SNR in 500 Hz. Three noise seeds a cell.
TEST_F(WavLineTest, RecordingsMadeByEbook2cwAreCopied) {
  const std::string dir = files.Directory();
  {
    std::ofstream(dir + "/text.txt") << kText << "\n";  // a word is keyed when a blank or a line end follows it
  }
  const std::string sent = DecodedView(kText);
  struct Row {
    int wpm;
    double snr_db;
    std::size_t most_wrong;
  } rows[] = {{20, 6, 0}, {30, 6, 3}, {30, 10, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.wpm << " wpm, " << row.snr_db << " dB");
    const std::string command = "cd " + dir + " && rm -f eb*.ogg && HOME=" + dir + " ebook2cw -O -w " + std::to_string(row.wpm) +
                                " -s 8000 -f 600 -o eb text.txt >/dev/null 2>&1 && sox eb0000.ogg -r 8000 -c 1 eb.wav 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "ebook2cw and sox (tools/install-deps --tests) make the recording";
    SF_INFO info{};
    SNDFILE* f = sf_open((dir + "/eb.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> clean(static_cast<std::size_t>(info.frames));
    sf_readf_float(f, clean.data(), info.frames);
    sf_close(f);
    float peak = 0;
    for (float x : clean) peak = std::max(peak, std::fabs(x));
    const double sigma = std::sqrt(8000 / (2000 * std::pow(10, row.snr_db / 10)));  // per unit of the tone's peak
    std::size_t wrong = 0;
    std::string copies;
    for (std::uint32_t seed : {21u, 22u, 23u}) {
      std::mt19937 random(seed);
      std::normal_distribution<double> gauss(0, 1);
      std::vector<float> noisy(clean.size());
      const double scale = 0.9 / (1 + 4 * sigma) / peak;
      for (std::size_t i = 0; i < clean.size(); ++i) noisy[i] = static_cast<float>(scale * (clean[i] + peak * sigma * gauss(random)));
      std::string error, path = PathOf("noisy.wav");
      ASSERT_TRUE(cwgen::WriteWav(path, noisy, 8000, cwgen::SampleFormat::kPcm16, false, error)) << error;
      auto line = Open(path, 600);
      ASSERT_NE(line, nullptr);
      Reception r = Receive(*line, static_cast<double>(clean.size()) / 8000 + 1.5);
      ASSERT_NE(r.lock_tick, 0u) << "seed " << seed << ": never locked";
      EXPECT_GT(r.text_after_lock.size() + 30, sent.size()) << "seed " << seed << ": locked late";
      wrong += cwgen::WrongCharacters(sent, r.text_after_lock);
      copies += "\n  \"" + Readable(r.text_after_lock) + "\"";
    }
    EXPECT_LE(wrong, row.most_wrong) << copies;
  }
}

// Samples no sound card gives (a broken float file): not a number, infinite
// and huge ones, alone and in runs, in marks and in spaces. Each counts as
// silence or full scale, and the copy after the last of them is whole.
TEST_F(WavLineTest, SamplesThatAreNotNumbersOrAreHugeLoseNoMoreThanTheirOwnCharacters) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float value;
    int run;  // samples in a row
  } rows[] = {{nan, 1}, {inf, 1}, {-inf, 1}, {1e30f, 1}, {-1e30f, 400}, {nan, 4000}, {inf, 4000}};
  const char* text = "CQ CQ DE K9QQ K9QQ K = UR RST 599 599 NAME JOHN QTH YORK HW? <KN>";
  const std::string tail = DecodedView("NAME JOHN QTH YORK HW? <KN>");
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.value << " x " << row.run);
    cwgen::SignalOptions o;
    o.snr_db = 10;
    std::vector<cwgen::KeyEdge> edges = Keying(text, 25);
    std::vector<float> samples = cwgen::Render(edges, o);
    // In the calls and the report, in marks and in spaces alike.
    for (double at_s : {2.0, 2.51, 3.3, 4.05, 5.2, 6.0})
      for (int i = 0; i < row.run; ++i) samples[static_cast<std::size_t>(at_s * o.rate_hz) + static_cast<std::size_t>(i)] = row.value;
    std::string error, path = PathOf("broken.wav");
    ASSERT_TRUE(cwgen::WriteWav(path, samples, o.rate_hz, cwgen::SampleFormat::kFloat, false, error)) << error;
    auto line = Open(path, 600);
    ASSERT_NE(line, nullptr);
    Reception r = Receive(*line, edges.back().seconds + 1.5);
    EXPECT_TRUE(EndsWith(r.text_after_lock, tail)) << "after the lock: \"" << Readable(r.text_after_lock) << "\"";
  }
}

// The level changes as the detector hands them over, each dated back to the
// sender's edge it found.
std::vector<cwgen::KeyEdge> HeardEdges(const std::vector<float>& samples, double rate_hz, double tone_hz = 600) {
  ToneDetector detector(rate_hz, tone_hz);
  std::vector<cwgen::KeyEdge> heard;
  bool last = false;
  detector.Feed(samples.data(), samples.size(), [&](bool mark) {
    if (mark == last) return;
    last = mark;
    heard.push_back({static_cast<double>(detector.Steps() * detector.Decimation() - 1) / rate_hz - detector.EdgeAgoSeconds(), mark});
  });
  return heard;
}

// Whatever came before (a second of full-scale rubbish, of silence, or of
// one huge value), the level follows the keying again within
// a few elements: from three dots after the input is sane again every edge
// is heard, within a quarter of a dot, and from ten dots on within 5 ms.
TEST(ToneDetectorTest, RecoversWithinAFewElementsOfAnyInput) {
  const double wpm = 25, dot_s = 1.2 / wpm;
  std::vector<cwgen::KeyEdge> edges;
  ASSERT_TRUE(cwgen::KeyText("PARIS PARIS PARIS PARIS PARIS PARIS PARIS PARIS", wpm, 0, 0.5, 1, edges));
  cwgen::SignalOptions o;
  o.snr_db = 10;
  const std::vector<float> clean = cwgen::Render(edges, o);
  struct Row {
    const char* what;
    float value;  // every sample, or NAN for not-a-number, infinite and huge ones in turn
  } rows[] = {{"full-scale rubbish", NAN}, {"silence", 0.0f}, {"a huge steady value", 1e30f}};
  const double bad_from_s = 4.0, bad_to_s = 5.0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<float> samples = clean;
    for (auto i = static_cast<std::size_t>(bad_from_s * o.rate_hz); i < static_cast<std::size_t>(bad_to_s * o.rate_hz); ++i)
      samples[i] = !std::isnan(row.value) ? row.value : i % 3 == 0 ? 1e30f : i % 3 == 1 ? -std::numeric_limits<float>::infinity() : NAN;
    const std::vector<cwgen::KeyEdge> heard = HeardEdges(samples, o.rate_hz);
    std::size_t next = 0, checked = 0;
    for (const cwgen::KeyEdge& e : edges) {
      if (e.seconds < bad_to_s + 3 * dot_s) continue;
      while (next < heard.size() && heard[next].seconds < e.seconds - 0.02) ++next;
      ASSERT_LT(next, heard.size()) << "nothing heard after " << e.seconds << " s";
      EXPECT_EQ(heard[next].mark, e.mark) << "at " << e.seconds << " s";
      EXPECT_NEAR(heard[next].seconds, e.seconds, e.seconds < bad_to_s + 10 * dot_s ? dot_s / 4 : 0.005)
          << "at " << e.seconds << " s";
      ++next;
      ++checked;
    }
    EXPECT_GT(checked, 50u);
  }
}

// When the sender stops, the mark level sinks toward the noise until the
// squelch shuts; the noise meanwhile keys nothing, also near the limit.
TEST(ToneDetectorTest, AfterTheLastMarkTheNoiseKeysNothing) {
  for (double wpm : {20.0, 30.0, 40.0})
    for (double snr_db : {3.0, 6.0}) {
      SCOPED_TRACE(::testing::Message() << wpm << " wpm, " << snr_db << " dB");
      int false_marks = 0;
      for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        std::vector<cwgen::KeyEdge> edges;
        ASSERT_TRUE(cwgen::KeyText(kText, wpm, 0, 0.5, seed, edges));
        cwgen::SignalOptions o;
        o.snr_db = snr_db;
        o.seed = seed;
        o.tail_s = 8;
        for (const cwgen::KeyEdge& e : HeardEdges(cwgen::Render(edges, o), o.rate_hz))
          false_marks += e.mark && e.seconds > edges.back().seconds + 0.05;
      }
      EXPECT_EQ(false_marks, 0);
    }
}

// In noise the station's decoder, sampling about once a dot, loses a dot
// handed over short and splits a character at a gap handed over long: the
// elements handed over keep closer to the sender's 1 and 3 dots than the
// edges as heard would put them. The spread of the one-dot elements against
// the sender's, three seeds at +6 dB.
TEST(ToneDetectorTest, InNoiseTheElementsKeepCloseToTheSendersGrid) {
  struct Row {
    double wpm, weight, most_dots;  // the root mean square error of a one-dot element
  } rows[] = {{30, -25, 0.06}, {30, 0, 0.06}, {40, 0, 0.065}};  // a pull that ran on by itself: 0.08, 0.08, 0.076
  for (const Row& row : rows) {
    const double wpm = row.wpm, weight = row.weight;
    SCOPED_TRACE(::testing::Message() << wpm << " wpm, weight " << weight << " %");
    const double dot_s = 1.2 / wpm;
    double sum = 0;
    int count = 0;
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      std::vector<cwgen::KeyEdge> keyed, timing;
      ASSERT_TRUE(cwgen::KeyText(kText, wpm, 0, 0.5, seed, keyed, weight));
      ASSERT_TRUE(cwgen::KeyText(kText, wpm, 0, 0.5, seed, timing));
      cwgen::SignalOptions o;
      o.snr_db = 6;
      o.seed = seed;
      o.ramp = cwgen::Ramp::kInside;
      const std::vector<cwgen::KeyEdge> heard = HeardEdges(cwgen::Render(keyed, o), o.rate_hz);
      // Each edge of the sender's from 2 s on, with the change heard nearest to it.
      std::size_t next = 0;
      double last_heard = 0, last_sent = 0;
      bool paired = false;
      for (const cwgen::KeyEdge& e : timing) {
        while (next + 1 < heard.size() && std::fabs(heard[next + 1].seconds - e.seconds) < std::fabs(heard[next].seconds - e.seconds)) ++next;
        const bool found = next < heard.size() && heard[next].mark == e.mark && std::fabs(heard[next].seconds - e.seconds) < dot_s / 2;
        if (found && paired && e.seconds > 2 && std::fabs(e.seconds - last_sent - dot_s) < dot_s / 10) {
          const double error = (heard[next].seconds - last_heard - (e.seconds - last_sent)) / dot_s;
          sum += error * error;
          ++count;
        }
        paired = found;
        if (found) last_heard = heard[next].seconds, last_sent = e.seconds;
      }
    }
    ASSERT_GT(count, 300);
    EXPECT_LE(std::sqrt(sum / count), row.most_dots);
  }
}

// A strong signal out of near silence (a given tone, a quiet band): the
// squelch opens on the rise of the first mark, where the level has not
// reached the mark's yet; the first character's gaps are still heard.
TEST(ToneDetectorTest, AStrongSignalOutOfSilenceIsHeardFromItsFirstGap) {
  struct Row {
    double wpm, weight;
    std::uint32_t seed;
  } rows[] = {{40, -25, 12}, {40, 0, 3}, {30, -25, 5}, {20, 0, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.wpm << " wpm, weight " << row.weight << " %, seed " << row.seed);
    const double dot_s = 1.2 / row.wpm;
    std::vector<cwgen::KeyEdge> keyed, timing;
    ASSERT_TRUE(cwgen::KeyText("CQ CQ", row.wpm, 0, 0.5, row.seed, keyed, row.weight));
    ASSERT_TRUE(cwgen::KeyText("CQ CQ", row.wpm, 0, 0.5, row.seed, timing));
    cwgen::SignalOptions o;
    o.snr_db = 40;
    o.seed = row.seed;
    o.ramp = cwgen::Ramp::kInside;
    std::vector<cwgen::KeyEdge> heard = HeardEdges(cwgen::Render(keyed, o), o.rate_hz);
    // A blip as the squelch opens, before the first mark, is no gap of the sender's.
    while (heard.size() > 1 && heard[1].seconds < timing[0].seconds + dot_s / 2) heard.erase(heard.begin(), heard.begin() + 2);
    ASSERT_GE(heard.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {  // "C", its gaps and the gap after it
      EXPECT_EQ(heard[i].mark, timing[i].mark) << "edge " << i;
      EXPECT_NEAR(heard[i].seconds, timing[i].seconds, 0.45 * dot_s) << "edge " << i;  // the weight is not known yet
    }
  }
}

// The keying with every edge moved to the middle between two ticks, so that
// a detector within 1.5 ticks of the truth gives the replay's levels within a
// tick. (It learns the sender's dot and weight as it goes, and an edge may
// come a little early or late while it does.)
std::vector<cwgen::KeyEdge> TickAligned(std::vector<cwgen::KeyEdge> edges) {
  const double tick_s = 1 / kTicksPerSecond;
  for (cwgen::KeyEdge& e : edges) e.seconds = (std::floor(e.seconds / tick_s) + 0.5) * tick_s;
  return edges;
}

// Where two level strings part by more than a tick at an edge, with some
// ticks around it; empty when they do not.
std::string Difference(const std::string& got, const std::string& expected) {
  auto changes = [](const std::string& levels) {
    std::vector<std::size_t> at;
    for (std::size_t i = 1; i < levels.size(); ++i)
      if (levels[i] != levels[i - 1]) at.push_back(i);
    return at;
  };
  const std::vector<std::size_t> a = changes(got), b = changes(expected);
  bool near = a.size() == b.size() && got.size() == expected.size() && got[0] == expected[0];
  for (std::size_t i = 0; near && i < a.size(); ++i) near = a[i] + 1 >= b[i] && a[i] <= b[i] + 1;
  if (near) return {};
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  std::size_t from = at > 20 ? at - 20 : 0;
  return "from tick " + std::to_string(from + 1) + ": got " + got.substr(from, 60) + "\n          expected " +
         expected.substr(from, 60);
}

std::string Levels(LineBackend& line, std::uint64_t ticks) {
  std::string out;
  for (std::uint64_t t = 1; t <= ticks; ++t) {
    line.HearUpTo(t);  // as the simulated machine does before each tick
    out += line.ModemStatus(t) ? '1' : '0';
  }
  return out;
}

TEST_F(WavLineTest, EveryFormatAndRateGivesTheLevelsOfTheReplayOfItsKeying) {
  std::vector<cwgen::KeyEdge> edges = TickAligned(Keying("CQ DE K9QQ", 20));
  files.WriteFile("keying.txt", cwgen::ReplayText(edges));
  std::string error;
  auto replay = MakeReplayLine({PathOf("keying.txt")}, error);
  ASSERT_NE(replay, nullptr) << error;
  const auto ticks = static_cast<std::uint64_t>((edges.back().seconds + 2) * kTicksPerSecond);
  const std::string expected = Levels(*replay, ticks);
  struct Row {
    double rate_hz;
    cwgen::SampleFormat format;
    bool stereo;
    double tone_hz;
  } rows[] = {
      {8000, cwgen::SampleFormat::kPcm16, false, 600},   {8000, cwgen::SampleFormat::kPcm8, false, 600},
      {11025, cwgen::SampleFormat::kPcm24, true, 800},   {44100, cwgen::SampleFormat::kFloat, false, 450},
      {48000, cwgen::SampleFormat::kPcm16, true, 1000},  {96000, cwgen::SampleFormat::kPcm24, false, 700},
      {22050, cwgen::SampleFormat::kPcm16, false, 2000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.rate_hz << " Hz, format " << static_cast<int>(row.format)
                                      << (row.stereo ? ", stereo" : ", mono") << ", tone " << row.tone_hz);
    cwgen::SignalOptions o;
    o.rate_hz = row.rate_hz;
    o.tone_hz = row.tone_hz;
    auto line = Open(Write("signal.wav", edges, o, row.format, row.stereo), row.tone_hz);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(Difference(Levels(*line, ticks), expected), "");
    EXPECT_EQ(line->ModemStatus(ticks + 100000), 0) << "after the end of the file";
  }
}

// The detector dates each edge to within a tick of the sender's, not half of
// one, so the INPUT window (the samples as they came) may show a mark a tick
// longer or shorter; what was decoded from them is the same.
TEST_F(WavLineTest, TheScreenOfACleanWavIsTheScreenOfTheReplayOfItsKeying) {
  std::vector<cwgen::KeyEdge> edges = TickAligned(Keying(kText, 20, 0.5, 10));  // with a timing spread
  files.WriteFile("keying.txt", cwgen::ReplayText(edges));
  std::string error;
  auto replay = MakeReplayLine({PathOf("keying.txt")}, error);
  ASSERT_NE(replay, nullptr) << error;
  const double seconds = edges.back().seconds + 1.5;
  Reception by_replay = Receive(*replay, seconds);
  ASSERT_NE(by_replay.lock_tick, 0u);

  cwgen::SignalOptions o;
  auto line = Open(Write("signal.wav", edges, o), 600);
  ASSERT_NE(line, nullptr);
  Reception by_wav = Receive(*line, seconds);
  EXPECT_EQ(by_wav.lock_tick, by_replay.lock_tick);
  EXPECT_EQ(by_wav.text_after_lock, by_replay.text_after_lock);
  ASSERT_EQ(by_wav.screen.size(), by_replay.screen.size());
  constexpr std::size_t kColumns = 80, kInputFirstRow = 1, kInputLastRow = 2;  // 0-based rows of the INPUT window
  for (std::size_t cell = 0; cell < by_wav.screen.size() / 2; ++cell) {
    const std::size_t row = cell / kColumns;
    if (row >= kInputFirstRow && row <= kInputLastRow) continue;
    if (by_wav.screen.compare(2 * cell, 2, by_replay.screen, 2 * cell, 2) != 0) {
      auto row_text = [&](const std::string& screen) {
        std::string out;
        for (std::size_t k = row * kColumns; k < (row + 1) * kColumns; ++k) out += screen[2 * k];
        return Readable(out);
      };
      ADD_FAILURE() << "row " << row + 1 << " column " << cell % kColumns + 1 << " differs:\n"
                    << row_text(by_wav.screen) << "\n" << row_text(by_replay.screen);
      break;
    }
  }
}

TEST(ToneAutoTest, FindsTheKeyedToneWithinTwoSecondsAndFollowsItsDrift) {
  struct Row {
    double tone_hz, drift_hz_per_s, snr_db, carrier_hz, wpm;
  } rows[] = {
      {310, 0, 20, 0, 20},  {600, 0, 6, 0, 20},   {1190, 0, 6, 0, 30},  {750, 0, 6, 200, 20},
      {900, 0, 6, -200, 30}, {500, 4, 10, 0, 25}, {1000, -5, 10, 0, 20},
  };
  const char* text = "CQ CQ DE K9QQ K9QQ K = UR RST 599";
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.tone_hz << " Hz drifting " << row.drift_hz_per_s << " Hz/s, "
                                      << row.snr_db << " dB, carrier " << row.carrier_hz);
    cwgen::SignalOptions o;
    o.tone_hz = row.tone_hz;
    o.drift_hz_per_s = row.drift_hz_per_s;
    o.snr_db = row.snr_db;
    o.carrier_offset_hz = row.carrier_hz;
    std::vector<cwgen::KeyEdge> edges = Keying(text, row.wpm, 1.0);
    std::vector<float> samples = cwgen::Render(edges, o);
    ToneDetector detector(o.rate_hz, 0);
    const std::size_t block = static_cast<std::size_t>(o.rate_hz / 10);  // 100 ms
    double found_at = 0, worst_after_s = 0;
    for (std::size_t at = 0; at + block <= samples.size(); at += block) {
      detector.Feed(&samples[at], block);
      const double t = static_cast<double>(at + block) / o.rate_hz;
      const double truth = row.tone_hz + row.drift_hz_per_s * t;
      if (found_at == 0 && std::fabs(detector.ToneHz() - truth) <= 10) found_at = t;
      if (found_at != 0 && t > found_at + 2) worst_after_s = std::max(worst_after_s, std::fabs(detector.ToneHz() - truth));
    }
    ASSERT_NE(found_at, 0) << "never found; at the end " << detector.ToneHz() << " Hz";
    EXPECT_LE(found_at - 1.0, 2.0) << "the keying started at 1 s";
    EXPECT_LE(worst_after_s, 10) << "lost the drifting tone";
  }
}

// The first sender stops; the second keys on at the same strength. The
// first's tone is kept through the pause of an over, and given up for the
// second once it has been silent for 20 s.
TEST(ToneAutoTest, AToneSilentForTwentySecondsIsGivenUpForOneKeyedNow) {
  const std::vector<float> samples = Overs(150);
  ToneDetector detector(8000, 0);
  const std::size_t block = 800;  // 100 ms
  double first_s = 0, second_s = 0;
  for (std::size_t at = 0; at + block <= samples.size(); at += block) {
    detector.Feed(&samples[at], block);
    const double t = static_cast<double>(at + block) / 8000;
    if (first_s == 0 && std::fabs(detector.ToneHz() - 600) < 10) first_s = t;
    if (second_s == 0 && std::fabs(detector.ToneHz() - 750) < 10) second_s = t;
  }
  EXPECT_GT(first_s, 0);
  EXPECT_LT(first_s, 2.5);
  ASSERT_GT(second_s, 0) << "the silent tone was kept";
  EXPECT_GT(second_s, kCallEndS + ToneDetector::kGiveUpS);
  EXPECT_LT(second_s, kCallEndS + ToneDetector::kGiveUpS + 3);
}

TEST(ToneAutoTest, NoiseAloneAndASteadyCarrierGiveNoToneAndNoMark) {
  struct Row {
    std::uint32_t seed;
    double carrier_hz;  // a steady carrier that far from 600 Hz, as strong as the tone would be
  } rows[] = {{1, 0}, {2, 300}, {3, -150}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "seed " << row.seed << ", carrier " << row.carrier_hz);
    cwgen::SignalOptions o;
    o.snr_db = 6;
    o.seed = row.seed;
    o.carrier_offset_hz = row.carrier_hz;
    o.tail_s = 30;
    std::vector<float> samples = cwgen::Render({}, o);  // the noise of a tone at 6 dB, and no tone
    auto count_marks = [&](ToneDetector& detector) {
      int onsets = 0;
      bool last = false;
      detector.Feed(samples.data(), samples.size(), [&](bool mark) {
        onsets += mark && !last;
        last = mark;
      });
      return onsets;
    };
    ToneDetector searching(o.rate_hz, 0);
    EXPECT_EQ(count_marks(searching), 0);
    EXPECT_EQ(searching.ToneHz(), 0);
    ToneDetector given(o.rate_hz, 600);
    EXPECT_LE(count_marks(given), 3) << "false marks in 30 s at a given tone";
  }
}

// Of two senders 150 or 300 Hz apart a given tone copies its own; `tone auto`
// keeps the first through the answer's first 20 s, and Home as the answer
// begins has it take the answer from its first words.
TEST_F(WavLineTest, OfTwoSendersAGivenToneCopiesItsOwnAndHomeTakesTheOneKeyedNow) {
  const std::string call = DecodedView(kCall);
  struct Row {
    double apart_hz, tone_hz, home_s;  // tone 0: auto; Home at 0: none
    bool answer_copied;
  } rows[] = {
      {150, 600, 0, false}, {150, 750, 0, true}, {300, 600, 0, false}, {300, 900, 0, true},
      {150, 0, 0, false},   {150, 0, kAnswerS + 0.2, true}, {300, 0, kAnswerS + 0.2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.apart_hz << " Hz apart, tone " << row.tone_hz << ", Home at " << row.home_s << " s");
    std::string error, path = PathOf("overs.wav");
    const std::vector<float> samples = Overs(row.apart_hz);
    ASSERT_TRUE(cwgen::WriteWav(path, samples, 8000, cwgen::SampleFormat::kPcm16, false, error)) << error;
    auto wav = Open(path, row.tone_hz);
    ASSERT_NE(wav, nullptr);
    HomeAt line(*wav, row.home_s > 0 ? static_cast<std::uint64_t>(row.home_s * kTicksPerSecond) : 0);
    Reception r = Receive(line, static_cast<double>(samples.size()) / 8000 + 1);
    const std::string copy = r.text_after_lock;
    const std::string words = DecodedView("DL1ABC DL1ABC UR RST 579 579 NAME");  // its third to ninth words
    EXPECT_EQ(copy.find(words) != std::string::npos, row.answer_copied) << "\"" << Readable(copy) << "\"";
    if (row.home_s == 0 && !row.answer_copied) {
      EXPECT_NE(copy.find(call.substr(6)), std::string::npos) << Readable(copy);  // from its DE
    }
  }
}

// A copy scored from its first word gap on (the word under way when the
// receiver starts is not copy): characters wrong, and characters copied.
struct CopyScore {
  std::size_t wrong = 0, copied = 0;
  void Add(const std::string& sent, std::string copy) {
    const std::size_t word = copy.find_first_not_of(' '), gap = copy.find(' ', word == std::string::npos ? 0 : word);
    copy = gap == std::string::npos ? std::string() : copy.substr(gap);
    wrong += cwgen::WrongCharacters(sent, copy);
    copied += static_cast<std::size_t>(std::count_if(copy.begin(), copy.end(), [](char c) { return c != ' '; }));
  }
  double Rate() const { return static_cast<double>(wrong) / static_cast<double>(copied); }
};

// Weak signals with `tone auto`, keyed as many keyers shape them: the tone is
// found and the squelch opened within a couple of seconds, the first text is
// on the screen within 5 s of the first mark, and at -3 dB (where an ideal
// detector that knows the sender's timing loses some 12 % at 20 WPM) most of
// the copy is right. Four noise seeds a cell.
TEST_F(WavLineTest, WeakSignalsAreFoundAtOnceAndCopied) {
  const char* text = "CQ CQ DE K9QQ K9QQ K = UR RST 579 579 NAME JOHN QTH YORK HW? <KN> R R TNX FER CALL";
  const std::string sent = DecodedView(text);
  struct Row {
    double wpm, snr_db, most_wrong;  // of the characters after the first word, over the seeds
  } rows[] = {{20, -3, 0.28}, {20, 0, 0.05}, {30, 0, 0.125}, {30, -3, 0.55}};  // before the trellis: 0.32, 0.03, 0.14, 0.64
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.wpm << " wpm, " << row.snr_db << " dB");
    CopyScore score;
    for (std::uint32_t seed : {31u, 32u, 33u, 34u}) {
      std::vector<cwgen::KeyEdge> edges;
      ASSERT_TRUE(cwgen::KeyText(text, row.wpm, 0, 1.0, seed, edges));
      cwgen::SignalOptions o;
      o.snr_db = row.snr_db;
      o.seed = seed;
      o.ramp = cwgen::Ramp::kInside;
      const std::vector<float> samples = cwgen::Render(edges, o);
      ToneDetector detector(o.rate_hz, 0);
      double found_s = 0;
      for (std::size_t at = 0; at + 800 <= samples.size() && found_s == 0; at += 800) {
        detector.Feed(&samples[at], 800);
        if (detector.SquelchOpen() && std::fabs(detector.ToneHz() - 600) < 10) found_s = static_cast<double>(at + 800) / o.rate_hz;
      }
      EXPECT_GT(found_s, 0) << "seed " << seed << ": never found";
      EXPECT_LE(found_s, 3.5) << "seed " << seed << ": the keying starts at 1 s";
      std::string error, path = PathOf("weak.wav");
      ASSERT_TRUE(cwgen::WriteWav(path, samples, o.rate_hz, cwgen::SampleFormat::kPcm16, false, error)) << error;
      platform::host::DecodeOptions none;
      std::FILE* out = std::tmpfile();
      std::FILE* err = std::tmpfile();
      ASSERT_EQ(platform::host::RunDecode(path, none, out, err), 0);
      std::rewind(out);
      char line[256] = {};
      std::string printed;
      while (std::fgets(line, sizeof line, out)) printed += line;
      std::fclose(out);
      std::fclose(err);
      int minutes = -1, seconds = -1;
      ASSERT_EQ(std::sscanf(printed.c_str(), "%d:%d", &minutes, &seconds), 2) << "seed " << seed << ": nothing printed";
      EXPECT_LE(60 * minutes + seconds, 1 + 5) << printed;
      std::string copy;
      for (std::size_t at = 0; at < printed.size();) {
        std::size_t end = printed.find('\n', at);
        copy += printed.substr(at + 6, end - at - 6);
        at = end + 1;
      }
      score.Add(sent, copy);
    }
    ASSERT_GT(score.copied, 0u);
    EXPECT_LE(score.Rate(), row.most_wrong) << score.wrong << " of " << score.copied;
  }
}

// Slow deep fading, 12 dB at 0.2 Hz with +10 dB at the peaks (-2 dB at the
// bottom): the marks' amplitude is known about each moment from the marks
// on both sides of it, so the weak marks at the bottom are still heard.
// Four noise seeds a cell, scored from the first word gap.
TEST_F(WavLineTest, ThroughDeepSlowFadesTheMarksAreStillHeard) {
  const char* text =
      "CQ CQ DE K9QQ K9QQ K = UR RST 579 579 NAME JOHN QTH YORK HW? <KN> R R TNX FER CALL NAME HANS QTH BERLIN "
      "RIG IC7300 PWR 100W ANT DIPOLE 73 TU <SK>";
  const std::string sent = DecodedView(text);
  struct Row {
    double wpm, most_wrong;  // of the characters copied, the seeds together
  } rows[] = {{20, 0.06}, {30, 0.095}};  // before the fade trellis: 0.070 and 0.0995
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.wpm << " wpm");
    CopyScore score;
    for (std::uint32_t seed : {41u, 42u, 43u, 44u}) {
      std::vector<cwgen::KeyEdge> edges;
      ASSERT_TRUE(cwgen::KeyText(text, row.wpm, 0, 0.5, seed, edges));
      cwgen::SignalOptions o;
      o.snr_db = 10;
      o.fade_depth_db = 12;
      o.fade_period_s = 5;
      o.seed = seed;
      o.ramp = cwgen::Ramp::kInside;
      std::string error, path = PathOf("faded.wav");
      ASSERT_TRUE(cwgen::WriteWav(path, cwgen::Render(edges, o), o.rate_hz, cwgen::SampleFormat::kPcm16, false, error));
      auto line = Open(path);
      ASSERT_NE(line, nullptr);
      Reception r = Receive(*line, edges.back().seconds + 1.5);
      std::string copy = r.text_after_lock;
      score.Add(sent, copy);
    }
    ASSERT_GT(score.copied, 100u);
    EXPECT_LE(score.Rate(), row.most_wrong) << score.wrong << " of " << score.copied;
  }
}

void WriteRaw(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST_F(WavLineTest, AFileItCannotUseNamesItselfAndWhatIsWrong) {
  auto with_format = [&](const std::string& name, int format, int channels, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(PathOf(name).c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << name << ": " << sf_strerror(nullptr);
    std::vector<float> frames(static_cast<std::size_t>(channels) * 800, 0.1f);
    sf_writef_float(f, frames.data(), 800);
    sf_close(f);
    return name;
  };
  WriteRaw(PathOf("notes.wav"), "73 es gl\n");
  WriteRaw(PathOf("empty.wav"), "");
  WriteRaw(PathOf("header.wav"), std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
  ::mkdir(PathOf("folder.wav").c_str(), 0755);
  ::mkfifo(PathOf("pipe.wav").c_str(), 0644);  // would block a plain open
  struct Row {
    std::string name;
    std::string problem;  // after "PATH: "
  } rows[] = {
      {"missing.wav", "cannot open: No such file or directory"},
      {"folder.wav", "cannot open: Is a directory"},
      {"pipe.wav", "cannot open: not a regular file"},
      {"notes.wav", "not a WAV file"},
      {"empty.wav", "not a WAV file"},
      {"header.wav", "not a WAV file"},
      {with_format("ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 8000),
       "unsupported samples: PCM 8, 16 or 24 bit or float 32 only"},
      {with_format("int32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 8000),
       "unsupported samples: PCM 8, 16 or 24 bit or float 32 only"},
      {with_format("double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 8000),
       "unsupported samples: PCM 8, 16 or 24 bit or float 32 only"},
      {with_format("three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 8000), "3 channels: mono or stereo only"},
      {with_format("slow.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 7999), "rate of 7999 Hz: 8000 to 96000 only"},
      {with_format("fast.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 192000), "rate of 192000 Hz: 8000 to 96000 only"},
  };
  for (const Row& row : rows) {
    for (LineClock clock : {LineClock::kTick, LineClock::kWall}) {
      WavOptions w;
      w.path = PathOf(row.name);
      w.clock = clock;
      std::string error;
      EXPECT_EQ(MakeWavLine(w, error), nullptr) << row.name;
      // The open's own failures name the file inside the problem, as the other line sources do.
      std::string want = row.problem.rfind("cannot open: ", 0) == 0
                             ? "cannot open " + w.path + ": " + row.problem.substr(13)
                             : w.path + ": " + row.problem;
      EXPECT_EQ(error.substr(0, want.size()), want) << row.name;
    }
  }
}

// Every format the sound library reads, named as anything: told from a
// replay file by its first bytes, and heard as the WAV file of the same
// samples is.
TEST_F(WavLineTest, EveryFormatTheSoundLibraryReadsCopiesAsItsWavDoes) {
  std::vector<cwgen::KeyEdge> edges = Keying("CQ CQ DE K9QQ K9QQ K = UR RST 599", 25);
  cwgen::SignalOptions o;
  o.snr_db = 15;
  const std::vector<float> samples = cwgen::Render(edges, o);
  const double seconds = edges.back().seconds + 1.5;
  std::string error;
  auto by_wav = Open(Write("signal.wav", edges, o));
  ASSERT_NE(by_wav, nullptr);
  const std::string expected = Receive(*by_wav, seconds).text_after_lock;
  ASSERT_GT(expected.size(), 20u);
  struct Row {
    const char* name;
    int format;
    int rate_hz;
  } rows[] = {
      {"signal.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000},  {"signal.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000},
      {"eb0000.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 8000},    {"signal.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},
      {"signal.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 8000}, {"recording", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 8000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SF_INFO info{};
    info.samplerate = row.rate_hz;
    info.channels = 1;
    info.format = row.format;
    SNDFILE* f = sf_open(PathOf(row.name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> at_rate;
    for (std::size_t i = 0; i * 8000 / static_cast<std::size_t>(row.rate_hz) < samples.size(); ++i)
      at_rate.push_back(samples[i * 8000 / static_cast<std::size_t>(row.rate_hz)]);  // held: the noise's band grows, the tone's stays
    sf_writef_float(f, at_rate.data(), static_cast<sf_count_t>(at_rate.size()));
    sf_close(f);
    std::unique_ptr<RecordingLine> recording = OpenRecording(PathOf(row.name), kMsrCts, 0, error);
    ASSERT_NE(recording, nullptr) << error;
    EXPECT_EQ(Receive(*recording, seconds).text_after_lock, expected);
    WavOptions w;  // and MACHINE.INI's `wav` line
    w.path = PathOf(row.name);
    EXPECT_NE(MakeWavLine(w, error), nullptr) << error;
  }
}

TEST_F(WavLineTest, WithTheWallClockTheFilePlaysFromTheFirstRead) {
  std::vector<cwgen::KeyEdge> edges = {{0.3, true}, {0.8, false}};
  cwgen::SignalOptions o;
  o.tail_s = 0.5;
  WavOptions w;
  w.path = Write("tone.wav", edges, o);
  w.tone_hz = 600;
  w.clock = LineClock::kWall;
  std::string error;
  auto line = MakeWavLine(w, error);
  ASSERT_NE(line, nullptr) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(line->ModemStatus(0), 0) << "nothing plays before the first read";
  auto start = std::chrono::steady_clock::now();
  double first_mark_s = 0, last_mark_s = 0;
  for (double t = 0; t < 2.0; t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()) {
    if (line->ModemStatus(1)) {
      if (first_mark_s == 0) first_mark_s = t;
      last_mark_s = t;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(first_mark_s, 0.25);
  EXPECT_LE(first_mark_s, 0.6);
  EXPECT_GE(last_mark_s, 0.75);
  EXPECT_LE(last_mark_s, 1.2);
}

}  // namespace

