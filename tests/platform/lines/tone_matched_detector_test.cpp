// The matched detector on the front end's base band of generated keying, the
// sender's dot given: every mark told apart once the squelch has opened, each
// decision one lag after the sender's edge, the noise alone keying nothing,
// and the squelch shutting after the sender stops.
#include <gtest/gtest.h>

#include <cmath>

#include "cwgen/cw_signal.h"
#include "platform/lines/tone_front_end.h"
#include "platform/lines/tone_matched_detector.h"

using namespace platform;

namespace {

constexpr double kRateHz = 8000;

struct Decision {
  double edge_s;  // where the lag puts the sender's edge
  bool rise, open;
};
// Times are in seconds from the first sample. The -1 means it never happened; opened_s keeps the
// first opening, shut_s the latest shutting.
struct Heard {
  std::vector<Decision> changes;
  double opened_s = -1, shut_s = -1;
};

Heard Detect(const std::vector<float>& samples, double wpm) {
  ToneFrontEnd front(kRateHz);
  front.Tune(600);
  // A dot lasts 1.2 / wpm seconds, 0.06 s at 20 WPM. The matched detector counts it in steps of
  // the front end, FollowDot takes it in seconds, hence the division back.
  const double dot = 1.2 / wpm * front.StepRateHz();
  front.FollowDot(dot / front.StepRateHz());
  ToneMatchedDetector matched(front.StepRateHz());
  matched.Match(dot, dot, dot);
  Heard heard;
  for (float x : samples) {
    // x is the loop's own copy, so Decimate may overwrite it; a sample that completes no step goes
    // no further.
    if (!front.Decimate(x, x)) continue;
    // InMark is read before Step runs, so the mixer is told the state left by the step before.
    const unsigned events = matched.Step(front.Mix(x, matched.InMark()), dot, dot);
    const double now_s = static_cast<double>(front.Steps()) / front.StepRateHz();
    if (matched.Open() && heard.opened_s < 0) heard.opened_s = now_s;
    if (events & ToneMatchedDetector::kShut) heard.shut_s = now_s;
    if (events & ToneMatchedDetector::kChanged) {
      const ToneMatchedDetector::Change& c = matched.LastChange();
      // The change is decided late: taking its lag off the present time dates it to the sender's
      // edge, so it compares directly with KeyEdge::seconds.
      heard.changes.push_back({now_s - matched.LagSteps(c, c.rise, front.Band()) / front.StepRateHz(), c.rise, c.open});
    }
  }
  return heard;
}

TEST(ToneMatchedDetectorTest, OpenEveryChangeIsTheSendersOneLagLater) {
  struct Row {
    double wpm, snr_db;
  } rows[] = {{20, 6}, {30, 6}, {20, 20}, {15, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.wpm << " wpm, " << row.snr_db << " dB");
    const double dot_s = 1.2 / row.wpm;
    std::vector<cwgen::KeyEdge> edges;
    ASSERT_TRUE(cwgen::KeyText("CQ CQ DE K9QQ K9QQ K = UR RST 599 599", row.wpm, 0, 0.5, 1, edges));
    cwgen::SignalOptions o;
    o.snr_db = row.snr_db;
    const Heard heard = Detect(cwgen::Render(edges, o), row.wpm);
    // Must stop here: the -1 of a squelch that never opened would pass the upper bound below.
    ASSERT_GE(heard.opened_s, 0) << "never opened";
    EXPECT_LT(heard.opened_s, 2.0);
    // From a second after the opening, each edge of the sender's once, in turn.
    std::size_t next = 0, sent = 0;
    while (next < heard.changes.size() && heard.changes[next].edge_s < heard.opened_s + 1) ++next;
    ASSERT_LT(next, heard.changes.size());
    while (sent + 1 < edges.size() && edges[sent].seconds < heard.changes[next].edge_s - dot_s / 2) ++sent;
    int checked = 0;
    // Both indices advance together, so one missed or extra change shifts the pairing and fails
    // the rise check instead of being skipped over.
    for (; sent < edges.size(); ++sent, ++next) {
      const cwgen::KeyEdge& e = edges[sent];
      ASSERT_LT(next, heard.changes.size()) << "nothing heard for the edge at " << e.seconds << " s";
      const Decision& d = heard.changes[next];
      ASSERT_EQ(d.rise, e.mark) << "at " << e.seconds << " s";
      EXPECT_TRUE(d.open);
      // At 20 WPM this allows 0.35 * 60 = 21 ms either way.
      EXPECT_NEAR(d.edge_s, e.seconds, 0.35 * dot_s) << "at " << e.seconds << " s";
      ++checked;
    }
    // Keeps the test from passing on a short remainder, should the pairing start late.
    EXPECT_GT(checked, 100);
  }
}

TEST(ToneMatchedDetectorTest, TheNoiseAloneKeysNothingAndTheSquelchShutsAfterTheSender) {
  cwgen::SignalOptions noise;
  noise.snr_db = 6;
  noise.tail_s = 20;
  // No edges are keyed, so the 20 s tail is noise alone; the 20 WPM only sets the dot.
  EXPECT_LT(Detect(cwgen::Render({}, noise), 20).opened_s, 0) << "opened on the noise";

  std::vector<cwgen::KeyEdge> edges;
  ASSERT_TRUE(cwgen::KeyText("CQ CQ DE K9QQ", 20, 0, 0.5, 1, edges));
  cwgen::SignalOptions o;
  o.snr_db = 6;
  o.tail_s = 12;
  const Heard heard = Detect(cwgen::Render(edges, o), 20);
  ASSERT_GE(heard.opened_s, 0);
  const double last_s = edges.back().seconds;
  // A word gap of seven dots is 0.42 s at 20 WPM, well under this second. A squelch that never
  // shut leaves -1 and fails here.
  EXPECT_GT(heard.shut_s, last_s + 1) << "a pause between characters does not shut it";
  EXPECT_LT(heard.shut_s, last_s + 8);
  // Only rises decided with the squelch open count; the 0.1 s leaves room for the dating of the
  // last edges.
  for (const Decision& d : heard.changes) EXPECT_FALSE(d.open && d.rise && d.edge_s > last_s + 0.1) << "a mark at " << d.edge_s;
}

}  // namespace
