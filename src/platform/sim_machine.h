// A simulated PC for tests: the test fires the ticks, scripts keys, mouse and
// line levels, and reads back the modem control writes, the speaker and the
// screen. A key read on an empty keyboard runs ticks up to the next scripted
// key, so modal loops run with exact timing.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"
#include "platform/net_mailbox.h"

namespace platform {

// Thrown when the station waits for a key and the script has none left.
struct SimOutOfKeys : std::runtime_error {
  SimOutOfKeys() : std::runtime_error("simulated keyboard: no scripted key left") {}
};
// Thrown by FatalError in a simulated machine.
struct SimFatal : std::runtime_error {
  int code;
  explicit SimFatal(int c, const std::string& what) : std::runtime_error(what), code(c) {}
};

struct McrWrite {
  std::uint64_t tick;  // timer interrupts since the divisor was programmed
  std::uint8_t value;
};
struct SpeakerChange {
  std::uint64_t tick;
  bool on;
  std::uint32_t hz;
};

// Extended key codes, as the console delivers them after a 0.
enum SimKey : std::uint8_t {
  kKeyF1 = 59, kKeyF2, kKeyF3, kKeyF4, kKeyF5, kKeyF6, kKeyF7, kKeyF8, kKeyF9, kKeyF10,
  kKeyHome = 71, kKeyUp = 72, kKeyLeft = 75, kKeyRight = 77, kKeyDown = 80, kKeyDel = 83,
  kKeyAltH = 35, kKeyAltX = 45, kKeyAltB = 48, kKeyAltM = 50,
  kKeyAlt1 = 120, kKeyAlt2, kKeyAlt3, kKeyAlt4, kKeyAlt5, kKeyAlt6, kKeyAlt7, kKeyAlt8,
};

class SimMachine {
 public:
  explicit SimMachine(const MachineConfig& config = MachineConfig{});
  ~SimMachine();
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  // Fires N timer interrupts (the test's clock).
  void Tick(std::uint64_t n = 1);
  // Fires one from inside what the station is doing (a video listener, say):
  // held back while the station holds the interrupt lock, taken when it lets
  // the lock go, as an interrupt comes in at STI.
  void RaiseTick();
  // Timer interrupts fired since the machine started.
  std::uint64_t Ticks() const { return ticks_; }
  // N timer interrupts counted as passed without running them, for a run
  // that knows they would change nothing it reads (the BIOS clock they
  // would have advanced stays where it is).
  void Skip(std::uint64_t n);

  // Keys: delivered once the tick count reaches At (now when At is 0 or past).
  void Key(char ch, std::uint64_t at = 0);
  void Keys(std::string_view text, std::uint64_t at = 0);
  void Extended(std::uint8_t scan, std::uint64_t at = 0);
  // Delivers the next key after waiting Delay ticks from the previous one.
  void KeyAfter(char ch, std::uint64_t delay);
  void ExtendedAfter(std::uint8_t scan, std::uint64_t delay);
  std::size_t KeysLeft() const;

  // Mouse: installed or not; a position in driver units and buttons from tick At.
  void SetMousePresent(bool present);
  void Mouse(int x, int y, std::uint16_t buttons, std::uint64_t at = 0);

  // Line levels of COM n: Status gives the MSR bits 4..7 at a tick (counted
  // since the divisor was programmed). A port without one reads 0.
  void SetLine(int com, std::function<std::uint8_t(std::uint64_t tick)> status);
  // Same, with the bit of one line high while Levels[k] is 1 for sample k...
  // Convenience: a constant MSR value.
  void SetLineLevel(int com, std::uint8_t status);

  // The host's watchdog releases the key line of COM n on its own.
  void ReleaseKeyLine(int com);
  // COM n's line puts its key on the wire Ticks after the station writes it
  // (a PTT lead, as the station is told; nothing is delayed here).
  void SetKeyDelay(int com, int ticks);
  // The PTT requests that reached COM n's line: held by hand, and the lead
  // asked last (-1 for none).
  bool PttHeld(int com) const;
  int PttLeadMs(int com) const;

  // Every write to the modem control register of COM n, and speaker changes.
  const std::vector<McrWrite>& McrLog(int com) const;
  const std::vector<SpeakerChange>& SpeakerLog() const { return speaker_log_; }
  // Each change of the sidetone between following the hand and the queue's delay.
  const std::vector<SpeakerChange>& SidetoneLiveLog() const { return live_log_; }
  void ClearLogs();

  // A logger's datagram, posted to the network keyer port once the tick count
  // reaches At (now when At is 0 or past); and the replies the station sent.
  struct SimReply {
    std::uint64_t tick;
    NetPeer to;
    std::string bytes;
  };
  void NetDatagram(std::string_view bytes, std::uint64_t at = 0, NetPeer from = NetPeer{0x7F000001, 40000});
  const std::vector<SimReply>& Replies() const { return replies_; }

  // Fixes the time of day seen by the station.
  void SetTime(int hours, int minutes);
  // The station's current directory for this test (a fresh temporary folder
  // unless set); files written there are removed with the machine.
  const std::string& Directory() const { return directory_; }
  void WriteFile(std::string_view name, std::string_view bytes);
  std::string ReadFile(std::string_view name) const;
  bool FileExists(std::string_view name) const;

  // Screen cells, absolute 1-based column and row.
  std::uint8_t Char(int x, int y) const;
  std::uint8_t Attr(int x, int y) const;
  // Characters of a row from X1 to X2 as bytes of code page 437.
  std::string Text(int y, int x1 = 1, int x2 = 80) const;
  // The region as lines joined by '\n'.
  std::string Region(int x1, int y1, int x2, int y2) const;

 private:
  void HearLinesAhead();
  struct ScriptedKey {
    std::uint64_t at;
    std::uint8_t ch, scan;
  };
  struct ScriptedMouse {
    std::uint64_t at;
    int x, y;
    std::uint16_t buttons;
  };
  struct ScriptedDatagram {
    std::uint64_t at;
    NetPeer from;
    std::string bytes;
  };
  class Line;
  class Speaker;
  class Replier;
  static void InputWaitHook(void* context, std::uint32_t max_ticks, bool datagram_wakes, bool follow);
  void DeliverDue();
  static void WaitHook(void* context);
  static void PollHook(void* context);
  static bool KeyboardRoom();

  std::uint64_t ticks_ = 0;
  std::uint64_t last_key_at_ = 0;
  std::vector<ScriptedKey> keys_;
  std::size_t next_key_ = 0;
  std::vector<ScriptedMouse> mouse_;
  std::size_t next_mouse_ = 0;
  std::vector<Line*> lines_;
  Speaker* speaker_ = nullptr;
  std::vector<SpeakerChange> speaker_log_, live_log_;
  std::vector<ScriptedDatagram> datagrams_;
  std::size_t next_datagram_ = 0;
  std::vector<SimReply> replies_;
  Replier* replier_ = nullptr;
  std::string directory_;
};

}  // namespace platform
