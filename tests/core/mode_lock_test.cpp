// Each dialog's ModeIdle against a tick that is inside AdjustSynchro on the
// host's other thread: the tick stores ModeReceive when it ends, so the
// dialog's store has to wait for that end, or the receiver would write under
// the dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/commands.h"
#include "core/station_harness.h"
#include "files/config.h"
#include "files/correspondent.h"
#include "files/file_menus.h"
#include "platform/machine.h"
#include "platform/video.h"

using namespace platform;

namespace {

constexpr char kEsc = 27;

// Holds the tick inside AdjustSynchro's first status-line write, long enough
// for a foreground that does not wait for the tick to do its store.
struct HeldTick {
  std::thread::id foreground = std::this_thread::get_id();
  std::atomic<bool> inside{false};
  static void OnChange(void* context) {
    auto* self = static_cast<HeldTick*>(context);
    if (std::this_thread::get_id() == self->foreground || self->inside) return;
    self->inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};

TEST(ModeLockTest, ADialogOpenedWhileTheTickAdjustsTheSynchroStaysIdle) {
  struct Row {
    const char* dialog;
    void (*open)(Station&);
    char key;  // closes it
  } rows[] = {
      {"help", HelpScreen, ' '},
      {"correspondent", CorrespondentDialog, kEsc},
      {"exit", ExitDialog, 'n'},
      {"buffer file menu", BufferFileMenu, ' '},
      {"macro file menu", MacroFileMenu, ' '},
  };
  for (const Row& r : rows) {
    SimMachine sim;
    Station s;
    harness::StartStation(sim, s);
    // Runs of 2 and 6 samples: the synchro slows down and writes the status line.
    const char* window = "1100111111000000000";
    for (int i = 0; i < 19; ++i) s.SynchroSamples[i + 1] = window[i] == '1';
    s.SynchroIndex = 20;
    sim.Key(r.key, 10);
    harness::WaitSnapshot snapshot(s, 3);  // the tick below is its first
    HeldTick held;
    SetVideoListener(&HeldTick::OnChange, &held);
    std::thread tick([] { TimerInterrupt(); });
    while (!held.inside) std::this_thread::yield();
    r.open(s);
    tick.join();
    SetVideoListener(nullptr, nullptr);
    EXPECT_EQ(s.SamplePeriod, 11) << r.dialog;  // the tick did adjust
    ASSERT_TRUE(snapshot.taken) << r.dialog;
    EXPECT_EQ(snapshot.mode, ModeIdle) << r.dialog << ": the mode while it waits for its key";
    EXPECT_EQ(s.Mode, ModeReceive) << r.dialog;
  }
}

}  // namespace
