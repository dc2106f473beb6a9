// The sidetone through a real ALSA stream into a file: silence, then a 500 Hz
// tone from gate on to gate off with smooth rises and falls, no clicks; the
// stream's sizing with and without a paddle.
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

#include "platform/host/process/host_devices.h"
#include "platform/host/process/machine_ini.h"
#include "platform/host/process/realtime.h"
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
  void CheckGatedTone(const SidetoneSizing& sizing, bool live);
  void CheckToneAfterRest(const SidetoneSizing& sizing, bool live);
};

// From the queue the gate is heard its delay after its moment, to the sample
// (a 51.3 ms dot between period boundaries); live, as it stands when a period
// is written. Either sizing.
TEST_F(HostAlsaTest, AGatedToneHasItsLengthFrequencyAndRampsWithoutClicks) {
  struct Row { const char* name; SidetoneSizing sizing; bool live; } rows[] = {
      {"keyboard, queue", kKeyboardSidetone, false},
      {"paddle, queue", kPaddleSidetone, false},
      {"paddle, live", kPaddleSidetone, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    unlink(path.c_str());
    CheckGatedTone(row.sizing, row.live);
  }
}

void HostAlsaTest::CheckGatedTone(const SidetoneSizing& sizing, bool live) {
  AlsaSpeaker speaker(sizing);
  ASSERT_TRUE(speaker.Open("sidetone", Config()));
  ASSERT_TRUE(speaker.Audible());
  const unsigned period = speaker.PeriodFrames(), rate = speaker.RateHz();
  ASSERT_EQ(rate, 48000u);
  const std::int64_t period_ns = std::int64_t{period} * 1'000'000'000 / rate;
  // Period k's first sample plays at Base + k periods.
  const std::int64_t base = 1'000'000'000'000;
  std::size_t written = 0;
  auto periods = [&](int n) {
    for (int i = 0; i < n; ++i, ++written) ASSERT_TRUE(speaker.WritePeriod(base + static_cast<std::int64_t>(written) * period_ns));
  };
  auto plays = [&](std::size_t frame) {
    return base + static_cast<std::int64_t>(frame / period) * period_ns +
           static_cast<std::int64_t>(frame % period) * 1'000'000'000 / rate;
  };
  std::size_t on, off;
  speaker.SetLive(live);
  if (live) {
    periods(5);
    speaker.SetToneAt(true, 500, 0);
    on = 5 * period;
    periods(50);
    speaker.SetToneAt(false, 500, 0);
    off = 55 * period;
    periods(10);
  } else {
    on = 5 * period + 7;
    off = on + 2462;  // 51.3 ms
    speaker.SetToneAt(true, 500, plays(on) - speaker.QueueDelayNs());
    speaker.SetToneAt(false, 500, plays(off) - speaker.QueueDelayNs());
    periods(65 * 480 / static_cast<int>(period) + 1);
  }
  speaker.Close();

  std::vector<std::int16_t> s = ReadSamples(path);
  ASSERT_EQ(s.size(), written * period);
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
  speaker.SetLive(true);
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
// gate wakes it, and the tone reaches the device within 10 ms of the gate
// live, or the queue's delay after it (within 10 ms), counting both the
// wake-up and the silence written ahead of the tone, and starts on a
// raised-cosine rise. The wake-up is the scheduler's: on a busy machine one
// gate may come late, so the best of three rests counts.
TEST_F(HostAlsaTest, AfterSilenceTheDeviceRestsAndTheGateStartsTheToneOnTime) {
  struct Row { const char* name; SidetoneSizing sizing; bool live; } rows[] = {
      {"paddle, live", kPaddleSidetone, true},
      {"keyboard, queue", kKeyboardSidetone, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    unlink(path.c_str());
    CheckToneAfterRest(row.sizing, row.live);
  }
}

void HostAlsaTest::CheckToneAfterRest(const SidetoneSizing& sizing, bool live) {
  AlsaSpeaker speaker(sizing);
  ASSERT_TRUE(speaker.Open("sidetone", Config()));
  speaker.SetLive(live);
  const double expected_ms = live ? 0 : speaker.QueueDelayNs() / 1e6;
  const unsigned rate = speaker.RateHz();
  speaker.Start();
  std::size_t resting = 0;
  double best_delay_ms = 1e9;
  for (int attempt = 0; attempt < 3 && best_delay_ms >= 10.0; ++attempt) {
    const std::int64_t give_up = NowNs() + 5'000'000'000;
    while (!speaker.Sleeping() && NowNs() < give_up) usleep(10'000);
    ASSERT_TRUE(speaker.Sleeping());
    const std::size_t rest = FileSamples(path);
    usleep(100'000);
    ASSERT_EQ(FileSamples(path), rest) << "nothing is written while the speaker sleeps";
    ASSERT_GE(rest, AlsaSpeaker::kIdleHoldMs * rate / 1000) << "the silence was played before resting";

    const std::uint64_t count = speaker.LastOnset().count;
    const std::int64_t gate_ns = NowNs();
    speaker.SetTone(true, 500);
    while (speaker.LastOnset().count == count && NowNs() < gate_ns + 1'000'000'000) usleep(100);
    const AlsaSpeaker::Onset onset = speaker.LastOnset();
    ASSERT_EQ(onset.count, count + 1) << "the gate woke the speaker";
    usleep(50'000);
    speaker.SetTone(false, 500);
    // The wake-up, and the silence written ahead of the tone.
    const double delay_ms = (onset.plays_ns - gate_ns) / 1e6;
    if (attempt == 0) resting = rest;
    best_delay_ms = std::min(best_delay_ms, std::abs(delay_ms - expected_ms));
  }
  speaker.Stop();
  speaker.Close();
  EXPECT_LT(best_delay_ms, 10.0) << "off the delay meant";
  // The file holds all that was written (its plugin writes out as it fills
  // and at each rest): the first tone after the first rest.
  const std::vector<std::int16_t> written = ReadSamples(path);
  std::size_t first = resting;
  while (first < written.size() && written[first] == 0) ++first;
  ASSERT_LT(first, written.size());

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

// A paddle's sidetone has short periods: on the null device (which takes the
// sizes asked) 1 ms, the keyboard's 10 ms, both with room for the queue's
// deep fill; the description's paddle chooses which.
TEST(HostAlsaSizingTest, APaddleGetsTheShortStreamAndTheKeyboardKeepsItsOwn) {
  struct Row { const char* name; SidetoneSizing sizing; unsigned period, buffer; } rows[] = {
      {"keyboard", kKeyboardSidetone, 480, 4800},
      {"paddle", kPaddleSidetone, 48, 4800},
  };
  for (const Row& row : rows) {
    AlsaSpeaker speaker(row.sizing);
    ASSERT_TRUE(speaker.Open("null")) << row.name;
    EXPECT_EQ(speaker.PeriodFrames(), row.period) << row.name;
    EXPECT_EQ(speaker.BufferFrames(), row.buffer) << row.name;
  }
}

TEST(HostAlsaSizingTest, TheHostDevicesSizeTheSidetoneByThePaddle) {
  struct Row { const char* machine_ini; unsigned period, buffer; } rows[] = {
      {"sound = null\nCOM2 = tty /dev/no-such-adapter\n", 480, 4800},
      {"sound = null\nCOM2 = tty /dev/no-such-adapter\npaddle = COM2 dot DCD dash RI\n", 48, 4800},
  };
  for (const Row& row : rows) {
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(ParseMachineIni(row.machine_ini, "MACHINE.INI", machine, error)) << error;
    HostDevices devices;
    ASSERT_TRUE(devices.Build(machine, [] { return 0; }, error)) << error;
    auto* alsa = dynamic_cast<AlsaSpeaker*>(devices.Speaker());
    ASSERT_NE(alsa, nullptr) << row.machine_ini;
    EXPECT_EQ(alsa->PeriodFrames(), row.period) << row.machine_ini;
    EXPECT_EQ(alsa->BufferFrames(), row.buffer) << row.machine_ini;
  }
}

// Whatever the scheduler does, a key-down's first sample is queued behind no
// more than its mode's fill: live a few milliseconds, from the queue the deep
// fill. (How soon the thread writes it after the gate is the benchmark's.)
// With the paddle's sizing the thread asks for real-time priority as the timer does.
TEST_F(HostAlsaTest, AKeyDownIsQueuedBehindNoMoreThanItsFillAndCountedOnce) {
  struct Row { SidetoneSizing sizing; bool live; } rows[] = {{kKeyboardSidetone, false}, {kPaddleSidetone, true}};
  for (const Row& row : rows) {
    const SidetoneSizing& sizing = row.sizing;
    AlsaSpeaker speaker(sizing);
    ASSERT_TRUE(speaker.Open("sidetone", Config()));
    speaker.SetLive(row.live);
    speaker.Start();
    if (sizing.ask_real_time) {
      EXPECT_EQ(speaker.Grant().policy, ProbeRealTime(AlsaSpeaker::kPriority).policy)
          << "the speaker's thread gets what the timer's way grants";
    }
    const std::int64_t period_ns = std::int64_t{speaker.PeriodFrames()} * 1'000'000'000 / speaker.RateHz();
    const std::int64_t fill_ns = period_ns + (row.live ? std::int64_t{sizing.live_ahead_us} * 1000
                                                       : std::int64_t{sizing.queue_ahead_ms} * 1'000'000);
    std::uint64_t count = speaker.LastOnset().count;
    for (int key = 0; key < 10; ++key) {
      speaker.SetTone(true, 600);
      const std::int64_t give_up = NowNs() + 2'000'000'000;
      while (speaker.LastOnset().count == count && NowNs() < give_up) usleep(200);
      AlsaSpeaker::Onset onset = speaker.LastOnset();
      ASSERT_EQ(onset.count, count + 1) << "key " << key;
      EXPECT_GE(onset.plays_ns, onset.written_ns) << "key " << key;
      EXPECT_LE(onset.plays_ns - onset.written_ns, fill_ns) << "key " << key;
      usleep(15'000);
      EXPECT_EQ(speaker.LastOnset().count, count + 1) << "a held gate is one key-down";
      speaker.SetTone(false, 600);
      usleep(10'000);  // longer than the fall
      count = onset.count;
    }
    speaker.Stop();
    speaker.Close();
    unlink(path.c_str());
  }
}

// A paddle cutting in while text's sidetone is queued deep ahead: what was
// queued is written again live, so that the paddle's key-down is heard within
// a few milliseconds of its gate, not behind the queue; and out of a long
// silence queued for the queue's delay, the same.
TEST_F(HostAlsaTest, APaddleCuttingInIsHeardAtOnceNotBehindTheQueue) {
  for (bool sounding : {true, false}) {
    SCOPED_TRACE(sounding ? "tone queued" : "silence queued");
    AlsaSpeaker speaker(kPaddleSidetone);
    ASSERT_TRUE(speaker.Open("null"));
    speaker.Start();
    speaker.SetTone(true, 600);
    if (!sounding) {
      usleep(20'000);
      speaker.SetTone(false, 600);  // heard the queue's delay later
    }
    usleep(150'000);  // the text's tone plays (or its silence is queued) 80 ms deep
    ASSERT_FALSE(speaker.Live());
    const std::uint64_t count = speaker.LastOnset().count;
    speaker.SetTone(false, 600);
    speaker.SetLive(true);
    usleep(10'000);
    const std::int64_t gate_ns = NowNs();
    speaker.SetTone(true, 600);
    const std::int64_t give_up = gate_ns + 2'000'000'000;
    while (speaker.LastOnset().count == count && NowNs() < give_up) usleep(200);
    AlsaSpeaker::Onset onset = speaker.LastOnset();
    speaker.Stop();
    ASSERT_GT(onset.count, count);
    EXPECT_LT(onset.plays_ns - gate_ns, 6'000'000) << "heard within a few milliseconds";
  }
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
