// A logger's PTT requests on the keying wires: PTT held by hand and let go
// after the tail, nothing on a port without a PTT line, and a lead asked that
// is never below the port's own and changes only between transmissions.
#include <gtest/gtest.h>

#include "keying_wiring.h"
#include "platform/host/serial/keying_lines.h"

namespace platform::host {
namespace {

// After an idle tick, keys one mark of Ticks ticks as the station does
// (written on every tick of it), then key-up; the ticks from the one of its
// first write until the key wire rose.
int LeadOfAMark(KeyingLines& lines, int ticks = 5) {
  lines.Tick();
  int lead = -1;
  for (int t = 0; t < ticks + 200; ++t) {
    lines.Write(t < ticks ? kMcrDtr : 0, true);
    lines.Tick();
    if (lead < 0 && lines.Key()) lead = t;
  }
  return lead;
}

TEST(KeyingLinesLoggerTest, PttHeldByHandStaysUntilLetGoAndThenItsTail) {
  constexpr int kTailMs = 100;
  KeyingLines lines(Wiring(WireLine::kDtr, WireLine::kRts, 0, kTailMs));
  lines.HoldPtt(true);
  EXPECT_TRUE(lines.Ptt());
  EXPECT_FALSE(lines.Key());
  for (int t = 0; t < 1000; ++t) lines.Tick();
  EXPECT_TRUE(lines.Ptt());
  lines.HoldPtt(false);
  int ticks = 0;
  while (lines.Ptt() && ticks < 1000) lines.Tick(), ++ticks;
  EXPECT_EQ(ticks, FastTicksForMs(kTailMs) + 1);
}

TEST(KeyingLinesLoggerTest, WithoutAPttLineAHandRequestDoesNothing) {
  KeyingLines lines(Wiring(WireLine::kDtr, WireLine::kNone));
  lines.HoldPtt(true);
  lines.Tick();
  EXPECT_FALSE(lines.Ptt());
  EXPECT_EQ(lines.Wires(), 0);
}

TEST(KeyingLinesLoggerTest, ALeadAskedIsNeverBelowThePortsOwnAndWaitsForTheNextTransmission) {
  constexpr int kOwnMs = 20;
  struct Row { int asked_ms; int lead_ms; } rows[] = {{0, kOwnMs}, {10, kOwnMs}, {20, kOwnMs}, {40, 40}, {50, 50}};
  for (const Row& row : rows) {
    KeyingLines lines(Wiring(WireLine::kDtr, WireLine::kRts, kOwnMs, 0));
    lines.SetLeadMs(row.asked_ms);
    EXPECT_EQ(LeadOfAMark(lines), FastTicksForMs(row.lead_ms)) << row.asked_ms;
  }
  KeyingLines lines(Wiring(WireLine::kDtr, WireLine::kRts, kOwnMs, 0));
  lines.Write(kMcrDtr, true);  // a transmission has begun
  lines.SetLeadMs(50);
  int first = 0;
  for (; first < 200; ++first) {
    lines.Write(kMcrDtr, true);
    lines.Tick();
    if (lines.Key()) break;
  }
  EXPECT_EQ(first, FastTicksForMs(kOwnMs));  // this one keeps its lead
  for (int t = 0; t < 300; ++t) lines.Write(0, true), lines.Tick();
  EXPECT_EQ(LeadOfAMark(lines), FastTicksForMs(50));  // the next takes the new one
}

}  // namespace
}  // namespace platform::host
