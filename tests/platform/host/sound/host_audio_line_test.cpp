// The audio receive line through a real ALSA capture stream: a file plugin
// plays a generated signal in as the sound card; a device that is not there
// reads as no mark and is opened when it comes.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "cwgen/cw_signal.h"
#include "platform/host/sound/audio_line.h"

namespace platform::host {
namespace {

class HostAudioLineTest : public ::testing::Test {
 protected:
  // A clock the test moves: the capture's reads and the tick's playout.
  static inline std::atomic<std::int64_t> fake_ns{0};
  static std::int64_t FakeNow() { return fake_ns.load(); }
  std::string path = ::testing::TempDir() + "/capture_" + std::to_string(getpid()) + ".raw";
  void TearDown() override { unlink(path.c_str()); }
  // A capture device that reads its audio from Path (raw 16-bit, the rate the
  // line asks for).
  std::string Config() const {
    return "pcm.receiver { type file slave.pcm { type null } file \"/dev/null\" infile \"" + path +
           "\" format raw }";
  }
  void WriteSignal(const std::vector<cwgen::KeyEdge>& edges, double rate_hz) {
    cwgen::SignalOptions o;
    o.rate_hz = rate_hz;
    o.snr_db = 20;
    std::vector<float> samples = cwgen::Render(edges, o);
    {
      std::ofstream out(path + ".new", std::ios::binary);
      for (float s : samples) {
        auto v = static_cast<std::int16_t>(std::lround(s * 32767));
        out.put(static_cast<char>(v & 0xFF)).put(static_cast<char>((v >> 8) & 0xFF));
      }
    }
    // Whole or not at all: the line may be opening it at this moment.
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  }
};

TEST_F(HostAudioLineTest, TheCapturedToneKeysTheLine) {
  for (unsigned rate : {8000u, 48000u}) {
    SCOPED_TRACE(rate);
    // Key down from 0.5 to 1.5 s, then silence.
    WriteSignal({{0.5, true}, {1.5, false}}, rate);
    AudioLine line("receiver", 600, kMsrDcd, Config(), rate);
    line.SetClock(FakeNow);
    ASSERT_TRUE(line.Open());
    ASSERT_EQ(line.RateHz(), rate);
    std::string levels;  // one a 100 ms, as heard at the end of each
    const std::int64_t period_ns = 1'000'000'000 / AudioLine::kPeriodsPerSecond;
    for (int period = 0; period < 2.5 * AudioLine::kPeriodsPerSecond; ++period) {
      fake_ns = (period + 1) * period_ns;  // a read returns at the end of its audio
      ASSERT_TRUE(line.ReadPeriod()) << period;
      if (period % (AudioLine::kPeriodsPerSecond / 10) == AudioLine::kPeriodsPerSecond / 10 - 1) {
        fake_ns = (period + 1) * period_ns + AudioLine::kPlayoutDelayNs;
        std::uint8_t status = line.ModemStatus(0);
        levels += status == kMsrDcd ? '1' : status == 0 ? '0' : '?';
      }
    }
    EXPECT_EQ(levels, "0000011111111110000000000");
  }
}

// Audio comes a read (50 ms) at a time, longer than a dot at 30 WPM: the
// levels are played out at the times they were heard, so every mark and space
// keeps its length to a tick or two, and every one shows, however short.
TEST_F(HostAudioLineTest, MarksShorterThanAReadKeepTheirLengths) {
  std::vector<cwgen::KeyEdge> edges;
  cwgen::KeyText("EEEEE TTTTT", 30, 0, 0.5, 7, edges);
  WriteSignal(edges, AudioLine::kRateHz);
  AudioLine line("receiver", 600, kMsrCts, Config());
  line.SetClock(FakeNow);
  ASSERT_TRUE(line.Open());
  const std::int64_t period_ns = 1'000'000'000 / AudioLine::kPeriodsPerSecond;
  const double end_s = edges.back().seconds + 0.5;
  for (int period = 0; (period + 1) * period_ns < end_s * 1e9; ++period) {
    fake_ns = (period + 1) * period_ns;
    ASSERT_TRUE(line.ReadPeriod()) << period;
  }
  // The ticks, on the same clock, from the start to the end of the signal.
  const double tick_s = 4369 / 1193181.0;
  std::vector<double> marks, spaces;
  bool level = false;
  double since = 0;
  for (double t = 0; t < end_s; t += tick_s) {
    fake_ns = static_cast<std::int64_t>(t * 1e9) + AudioLine::kPlayoutDelayNs;
    bool now = line.ModemStatus(0) == kMsrCts;
    if (now != level) {
      if (since > 0) (level ? marks : spaces).push_back(t - since);
      level = now, since = t;
    }
  }
  ASSERT_EQ(marks.size(), 10u) << "every element shows";
  const double dot_s = 1.2 / 30;
  for (std::size_t i = 0; i < marks.size(); ++i)
    EXPECT_NEAR(marks[i], i < 5 ? dot_s : 3 * dot_s, 2.5 * tick_s) << "mark " << i;
  ASSERT_EQ(spaces.size(), 9u);
  for (std::size_t i = 0; i < spaces.size(); ++i)
    EXPECT_NEAR(spaces[i], (i == 4 ? 7 : 3) * dot_s, 2.5 * tick_s) << "space " << i;
}

TEST_F(HostAudioLineTest, ADeviceThatIsNotThereReadsAsSpaceAndIsOpenedWhenItComes) {
  AudioLine line("receiver", 600, kMsrCts, Config());
  EXPECT_FALSE(line.Open()) << "the input file does not exist yet";
  line.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(line.ModemStatus(0), 0);
  EXPECT_GE(line.Failures(), 1u);
  EXPECT_EQ(line.FramesRead(), 0u);

  std::vector<cwgen::KeyEdge> dashes;
  cwgen::KeyText("TTTTTTTTTTTTTTTTTTTT", 20, 0, 0.1, 1, dashes);
  WriteSignal(dashes, AudioLine::kRateHz);
  bool heard = false;
  for (int i = 0; i < 300 && !heard; ++i) {  // the retry comes within half a second
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    heard = line.ModemStatus(0) == kMsrCts;
  }
  EXPECT_TRUE(heard) << line.FramesRead() << " frames read, " << line.Failures() << " failures, steps " << (line.Detector() ? line.Detector()->Steps() : 0);
  line.Stop();
}

TEST_F(HostAudioLineTest, ADeviceLostInTheMiddleOfAMarkReadsAsSpaceAndIsOpenedWhenItComesBack) {
  std::vector<cwgen::KeyEdge> dashes;
  cwgen::KeyText("TTTTTTTTTTTTTTTTTTTT", 20, 0, 0.1, 1, dashes);
  WriteSignal({{0.6, true}, {5.0, false}}, AudioLine::kRateHz);  // a long mark from 0.6 s
  AudioLine line("receiver", 600, kMsrDsr, Config());
  line.SetClock(FakeNow);
  ASSERT_TRUE(line.Open());
  const std::int64_t period_ns = 1'000'000'000 / AudioLine::kPeriodsPerSecond;
  for (int period = 0; period < AudioLine::kPeriodsPerSecond; ++period) {
    fake_ns = (period + 1) * period_ns;
    ASSERT_TRUE(line.ReadPeriod());
  }
  fake_ns += AudioLine::kPlayoutDelayNs;
  ASSERT_EQ(line.ModemStatus(0), kMsrDsr) << "in the middle of the tone";

  // Unplugged: the stream stops in a state no recovery gets it out of, and
  // the device cannot be opened again while it is away.
  unlink(path.c_str());
  ASSERT_EQ(snd_pcm_drop(line.Pcm()), 0);
  EXPECT_FALSE(line.ReadPeriod());
  EXPECT_FALSE(line.IsOpen());
  fake_ns += AudioLine::kPlayoutDelayNs;  // what was heard before the loss has played out
  EXPECT_EQ(line.ModemStatus(0), 0) << "a lost device is no mark";
  EXPECT_EQ(line.Failures(), 1u);
  EXPECT_FALSE(line.Open());

  line.SetClock(AudioLine::MonotonicNs);
  line.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(line.ModemStatus(0), 0);
  WriteSignal(dashes, AudioLine::kRateHz);
  bool heard = false;
  for (int i = 0; i < 300 && !heard; ++i) {  // the retry comes within half a second
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    heard = line.ModemStatus(0) == kMsrDsr;
  }
  line.Stop();
  EXPECT_TRUE(heard) << "not heard after it came back; " << line.Failures() << " failures";
}

// A device whose open does not return: a file plugin whose input is a FIFO
// that no program writes waits in its open, SND_PCM_NONBLOCK or not. (A card
// another program holds answers EBUSY at once to that flag; this test cannot
// hold a card, so it shows the case the flag does not reach.)
TEST(HostAudioLineHeldTest, ADeviceWhoseOpenNeverReturnsHoldsUpNeitherTheLineNorItsStop) {
  const std::string fifo = ::testing::TempDir() + "/held_capture_" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string config =
      "pcm.held { type file slave.pcm { type null } file \"/dev/null\" infile \"" + fifo + "\" format raw }";
  AudioLine line("held", 0, kMsrCts, config);
  line.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(line.ModemStatus(0), 0);
  auto stopped = std::async(std::launch::async, [&] { line.Stop(); });
  const bool ended = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Lets the open go and feeds the device, so that no thread is left
  // waiting in it.
  int writer = -1;
  const char silence[4096] = {};
  for (int i = 0; i < 10'000 && stopped.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i) {
    if (writer < 0) writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) (void)!write(writer, silence, sizeof silence);
  }
  stopped.wait();
  if (writer >= 0) close(writer);
  unlink(fifo.c_str());
  EXPECT_TRUE(ended) << "the stop waited for the device";
  EXPECT_FALSE(line.IsOpen());
}

TEST(HostAudioLineNoCardTest, NoSuchDeviceIsQuietAndKeepsTrying) {
  ::testing::internal::CaptureStderr();
  AudioLine line("no_such_capture_device", 0, kMsrCts);
  EXPECT_FALSE(line.Open());
  line.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  line.Stop();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(line.ModemStatus(0), 0);
  EXPECT_GE(line.Failures(), 2u) << "opened again after the first failure";
}

}  // namespace
}  // namespace platform::host
