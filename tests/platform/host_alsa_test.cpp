// The sidetone through a real ALSA stream into a file: silence, then a 500 Hz
// tone from gate on to gate off with smooth rises and falls, no clicks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "platform/host/alsa_speaker.h"

namespace platform::host {
namespace {

// Drives AlsaSpeaker into ALSA's file plugin and judges the raw samples it leaves on disk. A
// fixture names a file for each process and supplies the ALSA configuration; ReadSamples turns the
// bytes, low one first, into signed samples, and Peak gives the loudest magnitude in a window of
// them. One test writes the periods itself so that every gate falls on a known sample, another
// lets the speaker's own thread run, and the last asks for devices that give no sound. The file is
// read only after Close.
std::vector<std::int16_t> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return out;
}

int Peak(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  int peak = 0;
  for (std::size_t i = from; i < to && i < s.size(); ++i) peak = std::max(peak, std::abs(int{s[i]}));
  return peak;
}

class HostAlsaTest : public ::testing::Test {
 protected:
  // The process id keeps test programs running side by side from writing to one file.
  std::string path = ::testing::TempDir() + "/sidetone_" + std::to_string(getpid()) + ".raw";
  void TearDown() override { unlink(path.c_str()); }
  std::string Config() const {
    // The null slave takes the place of a sound card, while the file plugin keeps a copy of what
    // passes through.
    return "pcm.sidetone { type file slave.pcm { type null } file \"" + path + "\" format raw }";
  }
};

TEST_F(HostAlsaTest, AGatedToneHasItsLengthFrequencyAndRampsWithoutClicks) {
  AlsaSpeaker speaker;
  ASSERT_TRUE(speaker.Open("sidetone", Config()));
  ASSERT_TRUE(speaker.Audible());
  const unsigned period = speaker.PeriodFrames(), rate = speaker.RateHz();
  ASSERT_EQ(rate, 48000u);
  // Start is not called here, so nothing but this lambda moves the stream on, and sample positions
  // follow from the count of periods.
  auto periods = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(speaker.WritePeriod());
  };
  periods(5);
  speaker.SetTone(true, 500);
  const std::size_t on = 5 * period;
  periods(50);
  speaker.SetTone(false, 500);
  // 5 silent and 50 sounding periods come before this gate, so the fall must begin exactly at
  // sample 55 * period.
  const std::size_t off = 55 * period;
  periods(10);
  speaker.Close();

  std::vector<std::int16_t> s = ReadSamples(path);
  ASSERT_EQ(s.size(), 65u * period);
  const int full = static_cast<int>(AlsaSpeaker::kLevel * 32767);
  const std::size_t ramp = static_cast<std::size_t>(AlsaSpeaker::kRampMs * rate / 1000);
  const std::size_t ms = rate / 1000;

  EXPECT_EQ(Peak(s, 0, on), 0) << "silence before the gate";
  EXPECT_EQ(Peak(s, off + ramp, s.size()), 0) << "silence after the fall";
  EXPECT_GT(Peak(s, on, on + ms), 0) << "the tone starts with the gate";
  EXPECT_GT(Peak(s, off + ramp - ms, off + ramp), 0) << "the fall lasts the ramp";
  // Rise and fall: each millisecond louder (quieter) than the one before.
  for (std::size_t k = 0; k + 1 < ramp / ms; ++k) {
    // Half a cycle of 500 Hz lasts 1 ms, 48 samples here, so each window holds one crest and its
    // peak follows the envelope, not the phase.
    EXPECT_LT(Peak(s, on + k * ms, on + (k + 1) * ms), Peak(s, on + (k + 1) * ms, on + (k + 2) * ms)) << "rise ms " << k;
    EXPECT_GT(Peak(s, off + k * ms, off + (k + 1) * ms), Peak(s, off + (k + 1) * ms, off + (k + 2) * ms)) << "fall ms " << k;
  }
  EXPECT_LT(Peak(s, on, on + ms), full / 4);
  EXPECT_GE(Peak(s, on + ramp, off), full - 1);
  EXPECT_GE(Peak(s, off - 2 * ms, off), full - 1) << "full level up to the gate off";
  // 500 Hz: two zero crossings a cycle over the steady part.
  int crossings = 0;
  // The extra 1 keeps s[i - 1] inside the steady part too. Zero counts as positive, so a sample of
  // exactly 0 does not add a second crossing.
  for (std::size_t i = on + ramp + 1; i < off; ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  double steady_s = static_cast<double>(off - on - ramp) / rate;
  EXPECT_NEAR(crossings, 2 * 500 * steady_s, 2);
  // No click: no step larger than the steepest slope of the sine itself.
  const double max_step = 2 * std::numbers::pi * 500 * full / rate;
  int worst = 0;
  for (std::size_t i = 1; i < s.size(); ++i) worst = std::max(worst, std::abs(s[i] - s[i - 1]));
  EXPECT_LE(worst, max_step + 2);
}

TEST_F(HostAlsaTest, TheThreadFeedsTheDeviceAndFallsSilentWhenStopped) {
  AlsaSpeaker speaker;
  ASSERT_TRUE(speaker.Open("sidetone", Config()));
  speaker.SetTone(true, 700);
  speaker.Start();
  usleep(50'000);
  // The tone is still gated on here, so Stop itself has to bring it down to zero.
  speaker.Stop();
  speaker.Close();
  std::vector<std::int16_t> s = ReadSamples(path);
  ASSERT_GT(s.size(), 1000u);
  EXPECT_GT(Peak(s, 0, s.size()), 0);
  EXPECT_EQ(s.back(), 0) << "the fall is written out before the stream ends";
}

TEST(HostAlsaSpeakerTest, NoSoundDeviceGivesASilentSpeakerWithoutComplaint) {
  for (const char* device : {"none", "no_such_pcm_device"}) {
    ::testing::internal::CaptureStderr();
    std::unique_ptr<HostSpeaker> speaker = MakeSpeaker(device);
    // Taken before the checks, so that each capture is ended before the next device begins one.
    std::string complaints = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(speaker, nullptr);
    EXPECT_FALSE(speaker->Audible()) << device;
    EXPECT_EQ(complaints, "") << device;
    // A silent speaker must still accept the whole run of calls, so callers need no special case
    // for it.
    speaker->Start();
    speaker->SetTone(true, 500);
    speaker->Stop();
  }
}

}  // namespace
}  // namespace platform::host
