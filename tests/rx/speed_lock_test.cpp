// The receiver on whole contacts: a replayed keying at 20 words per minute,
// clean and with a timing spread, from the default period to a locked synchro
// and correct text; and the practice sender decoded by the receiver.
#include <gtest/gtest.h>

#include <memory>

#include "core/startup.h"
#include "platform/hardware.h"
#include "platform/lines/line_sources.h"
#include "rx/morse_keying.h"
#include "rx/rx_bench.h"
#include "rx/station_reception.h"

using namespace rx_test;

namespace {

const char* const kContact =
    "CQ CQ DE K9QQ/P K9QQ/P K DL1ABC DE K9QQ/P GM UR RST 599 599 = NAME JOHN QTH YORK, HW? <KN> "
    "R R TNX FER 579 = NAME HANS QTH BERLIN. RIG IC7300 PWR 100W WX SUNNY 20C 73 TU <SK>";

Reception ReceiveReplay(const std::string& file, double seconds) {
  platform::SimMachine files;  // a folder for the file; Receive builds its own machine
  std::string path = files.Directory() + "/contact.txt";
  files.WriteFile("contact.txt", file);
  std::string error;
  std::unique_ptr<platform::LineBackend> line = platform::MakeReplayLine({path}, error);
  EXPECT_NE(line, nullptr) << error;
  if (!line) return {};
  return Receive(*line, seconds);
}

TEST(SpeedLockTest, ReplayAt20WpmLocksAndDecodes) {
  const std::string sent = DecodedView(kContact);
  ASSERT_LT(sent.size() + 30, static_cast<std::size_t>(kTextWidth * kTextRows)) << "the window must not scroll";
  struct Row {
    double spread_percent;
  } rows[] = {{0}, {20}};
  for (const Row& row : rows) {
    std::vector<Transition> keying = KeyText(kContact, 20, row.spread_percent, 500000);
    double seconds = static_cast<double>(keying.back().micros) / 1e6 + 2.0;
    Reception r = ReceiveReplay(ReplayText(keying), seconds);
    SCOPED_TRACE("spread " + std::to_string(row.spread_percent) + " %");
    ASSERT_NE(r.lock_tick, 0u) << "never locked";
    EXPECT_LE(static_cast<double>(r.lock_tick) / kTicksPerSecond, 10.0);
    EXPECT_GE(r.lowest_period, 10);
    EXPECT_LE(r.highest_period, 14);
    EXPECT_TRUE(EndsWith(sent, r.text_after_lock))
        << "after the lock: \"" << Readable(r.text_after_lock) << "\"\nsent: \"" << sent << "\"";
    EXPECT_GT(r.text_after_lock.size() + 40, sent.size()) << Readable(r.text_after_lock);

    Reception again = ReceiveReplay(ReplayText(keying), seconds);
    EXPECT_EQ(again.screen, r.screen) << "the same replay gave another screen";
  }
}

TEST(SpeedLockTest, PracticeSenderDecodedByTheReceiver) {
  constexpr double kSeconds = 75;
  platform::PracticeOptions options;
  options.wpm = 20;
  options.seed = 3;
  // A twin of the sender, read on every tick and by clean run lengths, tells
  // what was keyed.
  std::unique_ptr<platform::LineBackend> twin = platform::MakePracticeLine(options);
  std::vector<LineRun> runs = RunsOf([&](std::uint64_t t) { return twin->ModemStatus(t) != 0; }, 1,
                                     static_cast<std::uint64_t>(kSeconds * kTicksPerSecond));
  std::string keyed = DecodedView(ReadKeying(runs, 1.2 / 20 * kTicksPerSecond));

  std::unique_ptr<platform::LineBackend> line = platform::MakePracticeLine(options);
  Reception r = Receive(*line, kSeconds);
  ASSERT_NE(r.lock_tick, 0u) << "never locked";
  EXPECT_LE(static_cast<double>(r.lock_tick) / kTicksPerSecond, 10.0);
  ASSERT_GT(r.text_after_lock.size(), 80u) << Readable(r.text_after_lock);
  EXPECT_NE(keyed.find(r.text_after_lock), std::string::npos)
      << "after the lock: \"" << Readable(r.text_after_lock) << "\"\nkeyed: \"" << keyed << "\"";
}

}  // namespace
