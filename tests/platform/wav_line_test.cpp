// A WAV recording as the receive line: generated signals with noise, fading
// and a second carrier decoded by the whole receiver; `tone auto`; the level
// per tick against the replay of the same keying; files it cannot use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>

#include "cwgen/cw_signal.h"
#include "platform/line_sources.h"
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
    Reception r = Receive(*line, edges.back().seconds + 1.5);
    ASSERT_NE(r.lock_tick, 0u) << "never locked";
    EXPECT_TRUE(EndsWith(sent, r.text_after_lock))
        << "after the lock: \"" << Readable(r.text_after_lock) << "\"\nsent: \"" << sent << "\"";
    EXPECT_GT(r.text_after_lock.size() + 30, sent.size()) << Readable(r.text_after_lock);
  }
}

}  // namespace
