// The sidetone through a real ALSA stream into a file: silence, then a 500 Hz
// tone from gate on to gate off with smooth rises and falls, no clicks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <numbers>
#include <string>
#include <vector>

#include "platform/host/sound/alsa_speaker.h"

namespace platform::host {
namespace {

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
  std::string path = ::testing::TempDir() + "/sidetone_" + std::to_string(getpid()) + ".raw";
  void TearDown() override { unlink(path.c_str()); }
  std::string Config() const {
    return "pcm.sidetone { type file slave.pcm { type null } file \"" + path + "\" format raw }";
  }
};

TEST_F(HostAlsaTest, AGatedToneHasItsLengthFrequencyAndRampsWithoutClicks) {
  AlsaSpeaker speaker;
  ASSERT_TRUE(speaker.Open("sidetone", Config()));
  ASSERT_TRUE(speaker.Audible());
  const unsigned period = speaker.PeriodFrames(), rate = speaker.RateHz();
  ASSERT_EQ(rate, 48000u);
  auto periods = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(speaker.WritePeriod());
  };
  periods(5);
  speaker.SetTone(true, 500);
  const std::size_t on = 5 * period;
  periods(50);
  speaker.SetTone(false, 500);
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
    EXPECT_LT(Peak(s, on + k * ms, on + (k + 1) * ms), Peak(s, on + (k + 1) * ms, on + (k + 2) * ms)) << "rise ms " << k;
    EXPECT_GT(Peak(s, off + k * ms, off + (k + 1) * ms), Peak(s, off + (k + 1) * ms, off + (k + 2) * ms)) << "fall ms " << k;
  }
  EXPECT_LT(Peak(s, on, on + ms), full / 4);
  EXPECT_GE(Peak(s, on + ramp, off), full - 1);
  EXPECT_GE(Peak(s, off - 2 * ms, off), full - 1) << "full level up to the gate off";
  // 500 Hz: two zero crossings a cycle over the steady part.
  int crossings = 0;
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
  speaker.Stop();
  speaker.Close();
  std::vector<std::int16_t> s = ReadSamples(path);
  ASSERT_GT(s.size(), 1000u);
  EXPECT_GT(Peak(s, 0, s.size()), 0);
  EXPECT_EQ(s.back(), 0) << "the fall is written out before the stream ends";
}

std::size_t FileSamples(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) / 2 : 0;
}

std::int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// After a long silence the thread stops feeding the device and sleeps; the
// gate wakes it, and the tone reaches the device within 10 ms, counting both
// the wake-up and any silence written ahead of the tone, and starts on a
// raised-cosine rise. The wake-up is the scheduler's: on a busy machine one
// gate may come late, so the best of three rests counts.
TEST_F(HostAlsaTest, AfterSilenceTheDeviceRestsAndTheGateStartsTheToneWithin10Ms) {
  AlsaSpeaker speaker;
  ASSERT_TRUE(speaker.Open("sidetone", Config()));
  const unsigned rate = speaker.RateHz();
  speaker.Start();
  std::vector<std::int16_t> written;
  std::size_t resting = 0, first = 0;
  double best_delay_ms = 1e9;
  for (int attempt = 0; attempt < 3 && best_delay_ms >= 10.0; ++attempt) {
    const std::int64_t give_up = NowNs() + 5'000'000'000;
    while (!speaker.Sleeping() && NowNs() < give_up) usleep(10'000);
    ASSERT_TRUE(speaker.Sleeping());
    const std::size_t rest = FileSamples(path);
    usleep(100'000);
    ASSERT_EQ(FileSamples(path), rest) << "nothing is written while the speaker sleeps";
    ASSERT_GE(rest, AlsaSpeaker::kIdleHoldMs * rate / 1000) << "the silence was played before resting";

    const std::int64_t gate_ns = NowNs();
    speaker.SetTone(true, 500);
    // The first samples after the rest reach the file: when they are written.
    std::int64_t seen_ns = 0;
    while (!seen_ns && NowNs() < gate_ns + 1'000'000'000) {
      if (FileSamples(path) > rest) seen_ns = NowNs();
      else usleep(100);
    }
    ASSERT_NE(seen_ns, 0) << "the gate woke the speaker";
    usleep(50'000);
    speaker.SetTone(false, 500);
    std::vector<std::int16_t> now = ReadSamples(path);
    std::size_t onset = rest;
    while (onset < now.size() && now[onset] == 0) ++onset;
    ASSERT_LT(onset, now.size());
    // The wake-up, and the silence written ahead of the tone.
    const double delay_ms = (seen_ns - gate_ns) / 1e6 + (onset - rest) * 1000.0 / rate;
    if (attempt == 0) written = now, resting = rest, first = onset;
    best_delay_ms = std::min(best_delay_ms, delay_ms);
  }
  speaker.Stop();
  speaker.Close();
  EXPECT_LT(best_delay_ms, 10.0);

  // The rise: a sine from a zero crossing under an envelope of
  // 0.5 - 0.5 cos(pi t / ramp). Its first samples round to 0, so the start is
  // found from the first crossing to the negative half, half a cycle later.
  const std::vector<std::int16_t>& s = written;
  const std::size_t ramp = static_cast<std::size_t>(AlsaSpeaker::kRampMs * rate / 1000);
  ASSERT_GE(s.size(), first + 2 * ramp);
  std::size_t half_cycle = first;
  while (s[half_cycle] > 0) ++half_cycle;
  ASSERT_GE(half_cycle, resting + rate / (2 * 500));
  const std::size_t start = half_cycle - rate / (2 * 500);
  EXPECT_LE(first - start, 10u) << "the first samples round to nothing, no more";
  const double full = AlsaSpeaker::kLevel * 32767;
  EXPECT_LT(std::abs(s[first]), full / 100) << "the tone starts from nothing";
  int checked = 0;
  for (std::size_t k = 0; k < ramp; ++k) {
    double sine = std::sin(2 * std::numbers::pi * 500.0 * k / rate);
    if (std::abs(sine) < 0.5) continue;
    double envelope = s[start + k] / (full * sine);
    double rc = 0.5 - 0.5 * std::cos(std::numbers::pi * k / ramp);
    EXPECT_NEAR(envelope, rc, 0.02) << "sample " << k << " of the rise";
    ++checked;
  }
  EXPECT_GT(checked, static_cast<int>(ramp / 2));
  EXPECT_GE(Peak(s, first + ramp, first + 2 * ramp), full - 1) << "full level after the rise";
}

// A device whose set-up does not return: a file plugin writing to a FIFO that
// no program reads waits in its set-up, SND_PCM_NONBLOCK or not (a card held
// by another program answers EBUSY at once to that flag; no card is held
// here). The start goes on without it and the end does not wait for it.
TEST_F(HostAlsaTest, ADeviceWhoseSetUpNeverReturnsHoldsUpNeitherTheStartNorTheEnd) {
  const std::string fifo = path + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string config = "pcm.held { type file slave.pcm { type null } file \"" + fifo + "\" format raw }";
  AlsaSpeaker speaker;
  auto run = std::async(std::launch::async, [&] {
    bool opened = speaker.Open("held", config);
    speaker.Start();
    speaker.SetTone(true, 500);
    usleep(100'000);
    speaker.SetTone(false, 500);
    speaker.Stop();
    return opened;
  });
  const bool ended = run.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Lets the device go and takes what it plays, so that nothing stays
  // blocked; the reader is left open for a set-up finishing late.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  char sink[4096];
  for (int i = 0; i < 10'000 && run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i)
    (void)!read(reader, sink, sizeof sink);
  EXPECT_TRUE(run.get()) << "a device that does not answer is there, opened later";
  unlink(fifo.c_str());
  EXPECT_TRUE(ended) << "the start or the end waited for the device";
}

TEST(HostAlsaSpeakerTest, NoSoundDeviceGivesASilentSpeakerWithoutComplaint) {
  for (const char* device : {"none", "no_such_pcm_device"}) {
    ::testing::internal::CaptureStderr();
    std::unique_ptr<HostSpeaker> speaker = MakeSpeaker(device);
    std::string complaints = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(speaker, nullptr);
    EXPECT_FALSE(speaker->Audible()) << device;
    EXPECT_EQ(complaints, "") << device;
    speaker->Start();
    speaker->SetTone(true, 500);
    speaker->Stop();
  }
}

}  // namespace
}  // namespace platform::host
