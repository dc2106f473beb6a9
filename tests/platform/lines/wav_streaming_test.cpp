// A WAV file clocked in ticks is heard as it plays: tick for tick the levels
// of hearing the whole file first, whether a thread hears ahead or the
// machine that fires the ticks asks for each; the file is read a block at a
// time, a lead ahead of the ticks, whatever its length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "cwgen/cw_signal.h"
#include "platform/lines/line_sources.h"
#include "platform/lines/tone_detector.h"
#include "platform/sim_machine.h"

using namespace platform;

namespace {

constexpr double kTickSeconds = 4369.0 / 1193181.0;

// The levels as the line gave them when it heard the whole file on loading:
// each change of the detector taken back by its delay, tick by tick.
std::string WholeFileLevels(const std::string& path, double tone_hz) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  std::vector<float> left;
  for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(info.channels)) left.push_back(frames[i]);
  ToneDetector detector(info.samplerate, tone_hz);
  const double rate = info.samplerate;
  const auto ticks = static_cast<std::uint64_t>(static_cast<double>(info.frames) / rate / kTickSeconds) + 1;
  std::string levels(ticks, '0');
  std::uint64_t tick = 0;
  bool level = false;
  auto fill_before = [&](double at) {
    for (; tick < ticks && static_cast<double>(tick) * kTickSeconds < at; ++tick) levels[tick] = level ? '1' : '0';
  };
  detector.Feed(left.data(), left.size(), [&](bool mark) {
    if (mark == level) return;
    double at = static_cast<double>(detector.Steps() * detector.Decimation() - 1) / rate;
    fill_before(at - detector.EdgeAgoSeconds());
    level = mark;
  });
  fill_before(static_cast<double>(ticks) * kTickSeconds);
  return levels;
}

std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

struct WavStreamingTest : ::testing::Test {
  SimMachine files;
  std::string PathOf(const std::string& name) const { return files.Directory() + "/" + name; }

  std::unique_ptr<RecordingLine> Open(const std::string& path, double tone_hz, bool threaded) {
    WavOptions w;
    w.path = path;
    w.tone_hz = tone_hz;
    std::string error;
    std::unique_ptr<RecordingLine> line;
    if (threaded) {
      std::unique_ptr<LineBackend> any = MakeWavLine(w, error);
      line.reset(dynamic_cast<RecordingLine*>(any.get()));
      if (line) any.release();
    } else {
      line = MakeWavRecording(w, error);
    }
    EXPECT_NE(line, nullptr) << error;
    return line;
  }
};

// Where two level strings part, with some ticks around it; empty when equal.
std::string Difference(const std::string& got, const std::string& expected) {
  if (got == expected) return {};
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  std::size_t from = at > 20 ? at - 20 : 0;
  return "from tick " + std::to_string(from) + " of " + std::to_string(expected.size()) + ": got " +
         got.substr(from, 60) + "\n          expected " + expected.substr(from, 60);
}

TEST_F(WavStreamingTest, TheLevelsOfEveryTickAreThoseOfHearingTheWholeFile) {
  // Keying in noise, a silence longer than the lead, and keying again: over
  // five minutes, so the ring of levels goes round.
  std::vector<cwgen::KeyEdge> edges, later;
  ASSERT_TRUE(cwgen::KeyText("CQ CQ DE K9QQ K9QQ K", 20, 10, 0.5, 3, edges));
  ASSERT_TRUE(cwgen::KeyText("UR RST 579 579 NAME JOHN JOHN QTH YORK HW? <KN>", 28, 10, 150, 4, later));
  edges.insert(edges.end(), later.begin(), later.end());
  struct Row {
    double rate_hz, snr_db, tone_hz, tail_s;
  } rows[] = {
      {8000, 8, 600, 160},
      {48000, 4, 0, 140},  // `tone auto`, and false marks in the noise
  };
  for (const Row& row : rows) {
    cwgen::SignalOptions o;
    o.rate_hz = row.rate_hz;
    o.snr_db = row.snr_db;
    o.tail_s = row.tail_s;
    std::string error, path = PathOf("long.wav");
    ASSERT_TRUE(cwgen::WriteWav(path, cwgen::Render(edges, o), o.rate_hz, cwgen::SampleFormat::kPcm16, false, error));
    const std::string whole = WholeFileLevels(path, row.tone_hz);
    ASSERT_GT(whole.size(), 65536 + 65536 / 4);  // round the ring, and a lead
    ASSERT_NE(whole.find('1'), std::string::npos);

    for (bool threaded : {false, true}) {
      SCOPED_TRACE(::testing::Message() << row.rate_hz << " Hz, " << (threaded ? "its thread" : "asked tick by tick"));
      std::unique_ptr<RecordingLine> line = Open(path, row.tone_hz, threaded);
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->LengthTicks(), whole.size());
      // With its thread, the port is not sampled for the first half (the
      // station receives on another): the ticks go by all the same.
      const std::uint64_t first_read = threaded ? whole.size() / 2 : 0;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      std::string got;
      for (std::uint64_t t = 0; t < whole.size(); ++t) {
        if (threaded) {  // as the station's ticks come, never ahead of the thread
          while (line->HeardTicks() <= t && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
          line->HearUpTo(t);
        }
        if (t >= first_read) got += line->ModemStatus(t) ? '1' : '0';
        line->TickEnded(t);
      }
      EXPECT_EQ(Difference(got, whole.substr(first_read)), "");
      EXPECT_EQ(line->Late(), 0u);
      EXPECT_EQ(line->ModemStatus(whole.size()), 0) << "after the end of the file";
    }
  }
}

// Home asks a `tone auto` line to search again at a tick: its thread, far
// ahead by then, hears the file again from there, and the levels are those
// of the ticks asking for each.
TEST_F(WavStreamingTest, ASearchAskedAtATickGivesTheSameLevelsToTheThreadAsToTheTicks) {
  std::vector<cwgen::KeyEdge> first, second;
  ASSERT_TRUE(cwgen::KeyText("CQ CQ DE K9QQ", 20, 0, 0.5, 3, first));
  ASSERT_TRUE(cwgen::KeyText("K9QQ DE DL1ABC DL1ABC K", 20, 0, 9, 4, second));
  cwgen::SignalOptions a, b;
  a.snr_db = 10;
  a.tail_s = second.back().seconds + 1 - first.back().seconds;
  b.tone_hz = 800;
  std::vector<float> samples = cwgen::Render(first, a);
  const std::vector<float> answer = cwgen::Render(second, b);
  for (std::size_t i = 0; i < samples.size() && i < answer.size(); ++i) samples[i] = 0.5f * (samples[i] + 0.7f * answer[i]);
  std::string error, path = PathOf("overs.wav");
  ASSERT_TRUE(cwgen::WriteWav(path, samples, 8000, cwgen::SampleFormat::kPcm16, false, error));
  const auto home = static_cast<std::uint64_t>(9.2 / kTickSeconds);
  std::string levels[2];
  for (bool threaded : {false, true}) {
    std::unique_ptr<RecordingLine> line = Open(path, 0, threaded);
    ASSERT_NE(line, nullptr);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (std::uint64_t t = 1; t < line->LengthTicks(); ++t) {
      if (t == home + 1) {
        line->SearchTone(home);
        if (threaded) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      if (threaded) {
        while (line->HeardTicks() <= t && std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        line->HearUpTo(t);
      }
      levels[threaded] += line->ModemStatus(t) ? '1' : '0';
      line->TickEnded(t);
    }
  }
  EXPECT_EQ(Difference(levels[1], levels[0]), "");
  EXPECT_NE(levels[0].find('1', home + 3 / kTickSeconds), std::string::npos) << "the answer is heard";
}

// An hour at 8 kHz (57.6 MB, a sparse file of silence): the line is there
// at once, having read a lead's worth, and reads on as the ticks ask.
TEST_F(WavStreamingTest, ALongFileIsReadAsItPlaysALeadAhead) {
  const std::string path = PathOf("hour.wav");
  {
    // A 16-bit mono header for an hour of data; the data a hole of zeros.
    const std::uint32_t data_bytes = 8000u * 2 * 3600, riff_bytes = 36 + data_bytes, fmt_bytes = 16, rate = 8000,
                        byte_rate = 16000;
    const std::uint16_t pcm = 1, channels = 1, align = 2, bits = 16;
    std::string head;
    auto put = [&](const void* p, std::size_t n) { head.append(static_cast<const char*>(p), n); };
    put("RIFF", 4), put(&riff_bytes, 4), put("WAVEfmt ", 8), put(&fmt_bytes, 4), put(&pcm, 2), put(&channels, 2);
    put(&rate, 4), put(&byte_rate, 4), put(&align, 2), put(&bits, 2), put("data", 4), put(&data_bytes, 4);
    std::ofstream(path, std::ios::binary) << head;
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(head.size() + data_bytes)), 0);
  }
  const std::uint64_t before = BytesRead();
  std::unique_ptr<RecordingLine> line = Open(path, 600, true);
  ASSERT_NE(line, nullptr);
  const std::uint64_t ticks = line->LengthTicks();
  EXPECT_GT(ticks, 3600 * 270u);
  for (int waited_ms = 0; waited_ms < 2000 && line->HeardTicks() < 65536 / 4; waited_ms += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // it would go on if it could
  const std::uint64_t lead = line->HeardTicks();
  EXPECT_GE(lead, 65536u / 4);
  EXPECT_LT(lead, 65536u / 4 + 1000);
  EXPECT_LT(BytesRead() - before, 4'000'000u) << "a minute of audio is under 1 MB";
  // The ticks ask on: it hears on, the same lead ahead.
  for (std::uint64_t t = 0; t < 40000; ++t) {
    for (int waited_ms = 0; line->HeardTicks() <= t && waited_ms < 10000; ++waited_ms)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    line->ModemStatus(t);
  }
  for (int waited_ms = 0; waited_ms < 2000 && line->HeardTicks() < 40000 + 65536 / 4; waited_ms += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GE(line->HeardTicks(), 40000u + 65536 / 4);
  EXPECT_LT(line->HeardTicks(), 40000u + 65536 / 4 + 1000);
  EXPECT_LT(BytesRead() - before, 6'000'000u);
  EXPECT_EQ(line->Late(), 0u);
}

}  // namespace
