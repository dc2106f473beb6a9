// The audio receive line through a real ALSA capture stream: a file plugin
// plays a generated signal in as the sound card; a device that is not there
// reads as no mark and is opened when it comes.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "cwgen/cw_signal.h"
#include "platform/host/audio_line.h"

namespace platform::host {
namespace {

class HostAudioLineTest : public ::testing::Test {
 protected:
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
    ASSERT_TRUE(line.Open());
    ASSERT_EQ(line.RateHz(), rate);
    std::string levels;  // one a 100 ms
    for (int period = 0; period < 2.5 * AudioLine::kPeriodsPerSecond; ++period) {
      ASSERT_TRUE(line.ReadPeriod()) << period;
      if (period % (AudioLine::kPeriodsPerSecond / 10) == AudioLine::kPeriodsPerSecond / 10 - 1)
        levels += line.ModemStatus(0) == kMsrDcd ? '1' : line.ModemStatus(0) == 0 ? '0' : '?';
    }
    EXPECT_EQ(levels, "0000011111111110000000000");
  }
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
  ASSERT_TRUE(line.Open());
  for (int period = 0; period < AudioLine::kPeriodsPerSecond; ++period) ASSERT_TRUE(line.ReadPeriod());
  ASSERT_EQ(line.ModemStatus(0), kMsrDsr) << "in the middle of the tone";

  // Unplugged: the stream stops in a state no recovery gets it out of, and
  // the device cannot be opened again while it is away.
  unlink(path.c_str());
  ASSERT_EQ(snd_pcm_drop(line.Pcm()), 0);
  EXPECT_FALSE(line.ReadPeriod());
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(line.ModemStatus(0), 0) << "a lost device is no mark";
  EXPECT_EQ(line.Failures(), 1u);
  EXPECT_FALSE(line.Open());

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
