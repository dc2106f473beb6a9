// The simulated PC of the tests: scripted keys, mouse and lines, logged
// modem control writes and speaker changes, screen cells read back.
#include "platform/sim_machine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine_state.h"
#include "platform/mouse_driver.h"
#include "platform/video.h"

namespace platform {

// Runs the emulated PC from a script. The constructor hooks its own lines, speaker, reply sink and
// input waits into the one shared Machine, and the destructor takes them out again. Scripted keys,
// datagrams and mouse events wait in vectors with the tick they are due; a tick counts up,
// delivers what is due, lets the lines hear ahead and then runs the timer interrupt. When the
// station waits for input, the hooks run ticks on its behalf, and they throw SimOutOfKeys when the
// script has nothing left to wake it. What the station puts out is logged for the test to read.
class SimMachine::Line : public LineBackend {
 public:
  std::function<std::uint8_t(std::uint64_t)> status;
  std::vector<McrWrite> log;
  std::uint64_t releases = 0;
  // A line without a status function reads as 0, no input active.
  std::uint8_t ModemStatus(std::uint64_t tick) override { return status ? status(tick) : 0; }
  void ModemControl(std::uint8_t mcr, std::uint64_t tick) override { log.push_back({tick, mcr}); }
  std::uint64_t KeyReleases() const override { return releases; }
  void HoldPtt(bool on) override { ptt_held = on; }
  void SetPttLeadMs(int lead_ms) override { ptt_lead_ms = lead_ms; }
  int KeyDelayTicks() const override { return key_delay; }
  int key_delay = 0;
  bool ptt_held = false;
  int ptt_lead_ms = -1;
};

class SimMachine::Speaker : public SpeakerSink {
 public:
  explicit Speaker(SimMachine* owner) : owner_(owner) {}
  void SetTone(bool on, std::uint32_t hz) override {
    // Stamped with the ticks since channel 0 was last loaded, so the stamps start again at 0 when
    // the station reprograms the timer; replies are stamped with ticks_, which does not.
    owner_->speaker_log_.push_back({TicksSinceProgrammed(), on, hz});
  }
  void SetLive(bool live) override { owner_->live_log_.push_back({TicksSinceProgrammed(), live, 0}); }

 private:
  SimMachine* owner_;
};

class SimMachine::Replier final : public ReplySink {
 public:
  explicit Replier(SimMachine* m) : m_(m) {}
  void Reply(const NetPeer& to, std::string_view bytes) override {
    m_->replies_.push_back({m_->ticks_, to, std::string(bytes)});
  }

 private:
  SimMachine* m_;
};

SimMachine::SimMachine(const MachineConfig& config) {
  ResetMachine(config);
  SetFatalThrows(true);
  for (int com = 1; com <= kComPorts; ++com) {
    lines_.push_back(new Line());
    AttachLine(com, lines_.back());
  }
  speaker_ = new Speaker(this);
  AttachSpeaker(speaker_);
  SetKeyWaitHook(&SimMachine::WaitHook, &SimMachine::PollHook, this);
  {
    InterruptsOff off(InterruptLock());
    // This hook has no context of its own: WaitForKeyOrDatagram hands it key_wait_context, the
    // pointer given with the key wait hooks above.
    TheMachine().input_wait_hook = &SimMachine::InputWaitHook;
  }
  replier_ = new Replier(this);
  AttachReplySink(replier_);
  InstallMouseDriver(false);
  SetFixedTime(12, 0);
  char pattern[] = "/tmp/zeltrix-sim-XXXXXX";
  // mkdtemp writes the final name into the array, which must therefore be writable. If it fails,
  // directory_ stays empty and the destructor removes nothing.
  if (char* dir = mkdtemp(pattern)) directory_ = dir;
  SetCurrentDirectory(directory_);
}

SimMachine::~SimMachine() {
  // The Machine outlives this object, so each hook and sink is detached before what it points to
  // is deleted.
  SetKeyWaitHook(nullptr, nullptr, nullptr);
  {
    InterruptsOff off(InterruptLock());
    TheMachine().input_wait_hook = nullptr;
  }
  AttachReplySink(nullptr);
  delete replier_;
  for (int com = 1; com <= kComPorts; ++com) AttachLine(com, nullptr);
  AttachSpeaker(nullptr);
  for (Line* l : lines_) delete l;
  delete speaker_;
  SetFixedTime(-1, 0);
  SetCurrentDirectory(".");
  // With an error code remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ec;
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ec);
}

void SimMachine::DeliverDue() {
  // Keys go in the order they were scripted, not by time: with keys at ticks 5 and 3, the second
  // waits behind the first until tick 5. A full keyboard buffer holds them back without loss.
  while (next_key_ < keys_.size() && keys_[next_key_].at <= ticks_ && KeyboardRoom()) {
    PushKey(keys_[next_key_].ch, keys_[next_key_].scan);
    ++next_key_;
  }
  while (next_datagram_ < datagrams_.size() && datagrams_[next_datagram_].at <= ticks_) {
    const ScriptedDatagram& d = datagrams_[next_datagram_++];
    // The script moves on whether or not the post succeeds, so a datagram that meets a full
    // mailbox is dropped and counted there, not tried again.
    PostDatagram(d.from, d.bytes.data(), d.bytes.size());
  }
  while (next_mouse_ < mouse_.size() && mouse_[next_mouse_].at <= ticks_) {
    const ScriptedMouse& e = mouse_[next_mouse_++];
    InterruptsOff off(InterruptLock());
    MouseDriverState& d = TheMachine().mouse;
    // Set directly, not through FeedMouse: the position is in driver units (x 320 is column 40),
    // and it is neither clamped nor tested against the ranges.
    d.x = e.x;
    d.y = e.y;
    d.buttons = e.buttons;
  }
}

// The lines hear the coming tick first: the ticks come faster than any
// thread of theirs would keep up with.
void SimMachine::HearLinesAhead() {
  LineBackend* lines[kComPorts];
  std::uint64_t next;
  {
    // A test may run ticks on a thread of its own as well; the hearing reads
    // files, so it runs without the lock.
    InterruptsOff off(InterruptLock());
    next = TicksSinceProgrammed() + 1;
    for (int com = 1; com <= kComPorts; ++com) lines[com - 1] = AttachedLine(com);
  }
  for (LineBackend* line : lines)
    if (line) line->HearUpTo(next);
}

void SimMachine::Tick(std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    // Counted before delivery, so that a key due at tick 5 is in the buffer when the fifth
    // interrupt runs.
    ++ticks_;
    DeliverDue();
    HearLinesAhead();
    TimerInterrupt();
  }
}

void SimMachine::Skip(std::uint64_t n) {
  InterruptsOff off(InterruptLock());
  // No interrupt runs for the skipped ticks; events that fell due meanwhile arrive with the next
  // delivery.
  ticks_ += n;
  TheMachine().pit.ticks_since_programmed += n;
}

void SimMachine::RaiseTick() {
  ++ticks_;
  DeliverDue();
  HearLinesAhead();
  RaiseTimerInterrupt();
}

bool SimMachine::KeyboardRoom() {
  InterruptsOff off(InterruptLock());
  return TheMachine().key_count < Machine::kKeyboardSize;
}

void SimMachine::PollHook(void* context) { static_cast<SimMachine*>(context)->DeliverDue(); }

void SimMachine::WaitHook(void* context) {
  auto* self = static_cast<SimMachine*>(context);
  self->DeliverDue();
  if (KeyPressed()) return;
  if (self->next_key_ >= self->keys_.size()) throw SimOutOfKeys();
  std::uint64_t due = self->keys_[self->next_key_].at;
  // Runs straight to the key's time: at tick 100 with the next key at 150, 50 ticks pass inside
  // the station's wait.
  if (due > self->ticks_) self->Tick(due - self->ticks_);
  self->DeliverDue();
}

// Ticks one at a time up to the next scripted key or datagram, or the limit.
// Without a limit and with nothing scripted the run is over, as for a key wait.
void SimMachine::InputWaitHook(void* context, std::uint32_t max_ticks, bool datagram_wakes, bool follow) {
  auto* self = static_cast<SimMachine*>(context);
  // The same conditions as in WaitForKeyOrDatagram, and they must stay so, or the hook would
  // return too early or run past a wake. That function lets go of the lock before calling the
  // hook, so the test takes it here.
  auto ready = [datagram_wakes] {
    InterruptsOff off(InterruptLock());
    Machine& m = TheMachine();
    return m.has_pending_scan || m.key_count > 0 || m.foreground_woken ||
           (datagram_wakes && m.mailbox_count > 0 && ScreenShown());
  };
  self->DeliverDue();
  if (ready()) return;
  // A scripted datagram counts as something to wait for just when datagrams may wake this wait.
  bool more = self->next_key_ < self->keys_.size() || (datagram_wakes && self->next_datagram_ < self->datagrams_.size());
  // Following the tick, the station is woken by it: ticks run until then,
  // and a wake that never comes ends the script as a key would.
  constexpr std::uint32_t kFollowLimit = 100'000;
  bool following = max_ticks == 0 && follow && !more;
  if (following) max_ticks = kFollowLimit;
  if (max_ticks == 0 && !more) throw SimOutOfKeys();
  // A max_ticks of 0 here means that scripted input is still to come, so the loop runs until it
  // wakes the wait. With a limit of 18 and no input, 18 ticks run and the wait returns normally.
  for (std::uint32_t n = 0; max_ticks == 0 || n < max_ticks; ++n) {
    self->Tick();
    if (ready()) return;
  }
  if (following) throw SimOutOfKeys();
}

void SimMachine::NetDatagram(std::string_view bytes, std::uint64_t at, NetPeer from) {
  datagrams_.push_back({at, from, std::string(bytes)});
  // Already due, so it is posted at once; a key scripted in the past waits for the next tick, wait
  // or poll.
  if (at <= ticks_) DeliverDue();
}

void SimMachine::Key(char ch, std::uint64_t at) {
  keys_.push_back({at, static_cast<std::uint8_t>(ch), 0});
  // Keeps the latest time scripted, so a key added for an earlier tick does not pull back what
  // KeyAfter counts from.
  last_key_at_ = std::max(last_key_at_, at);
}
void SimMachine::Keys(std::string_view text, std::uint64_t at) {
  // All characters fall due on the same tick; those beyond the room in the buffer follow as the
  // station reads.
  for (char c : text) Key(c, at);
}
void SimMachine::Extended(std::uint8_t scan, std::uint64_t at) {
  // An extended key is a character 0 with its scan code, which the station reads after the 0.
  keys_.push_back({at, 0, scan});
  last_key_at_ = std::max(last_key_at_, at);
}
// Delays add up: after a key at 100, two calls with a delay of 5 give 105 and 110.
void SimMachine::KeyAfter(char ch, std::uint64_t delay) { Key(ch, last_key_at_ + delay); }
void SimMachine::ExtendedAfter(std::uint8_t scan, std::uint64_t delay) {
  Extended(scan, last_key_at_ + delay);
}
std::size_t SimMachine::KeysLeft() const { return keys_.size() - next_key_; }

void SimMachine::SetMousePresent(bool present) { InstallMouseDriver(present); }
void SimMachine::Mouse(int x, int y, std::uint16_t buttons, std::uint64_t at) {
  mouse_.push_back({at, x, y, buttons});
  if (at <= ticks_) DeliverDue();
}

void SimMachine::SetLine(int com, std::function<std::uint8_t(std::uint64_t)> status) {
  // Ports count from 1; at() throws for a number without a line.
  lines_.at(com - 1)->status = std::move(status);
}
void SimMachine::SetLineLevel(int com, std::uint8_t status) {
  SetLine(com, [status](std::uint64_t) { return status; });
}

bool SimMachine::PttHeld(int com) const { return lines_.at(com - 1)->ptt_held; }
int SimMachine::PttLeadMs(int com) const { return lines_.at(com - 1)->ptt_lead_ms; }

void SimMachine::ReleaseKeyLine(int com) {
  InterruptsOff off(InterruptLock());
  ++lines_.at(com - 1)->releases;
}

void SimMachine::SetKeyDelay(int com, int ticks) {
  InterruptsOff off(InterruptLock());
  lines_.at(com - 1)->key_delay = ticks;
}

// A reference to the live log: later writes show in it, and ClearLogs empties it.
const std::vector<McrWrite>& SimMachine::McrLog(int com) const { return lines_.at(com - 1)->log; }
void SimMachine::ClearLogs() {
  for (Line* l : lines_) l->log.clear();
  speaker_log_.clear();
  live_log_.clear();
}

void SimMachine::SetTime(int hours, int minutes) { SetFixedTime(hours, minutes); }

void SimMachine::WriteFile(std::string_view name, std::string_view bytes) {
  std::ofstream out(directory_ + "/" + std::string(name), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::string SimMachine::ReadFile(std::string_view name) const {
  std::ifstream in(directory_ + "/" + std::string(name), std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened gives an empty string, as an empty file does; FileExists tells a
  // missing one apart.
  ss << in.rdbuf();
  return ss.str();
}
bool SimMachine::FileExists(std::string_view name) const {
  return std::filesystem::exists(directory_ + "/" + std::string(name));
}

std::uint8_t SimMachine::Char(int x, int y) const {
  // Columns and rows count from 1, with two bytes to a cell: x 3, y 1 has its character at offset
  // 4 and its attribute at 5.
  return ActiveVideoMemory()[((y - 1) * kScreenColumns + (x - 1)) * 2];
}
std::uint8_t SimMachine::Attr(int x, int y) const {
  return ActiveVideoMemory()[((y - 1) * kScreenColumns + (x - 1)) * 2 + 1];
}
std::string SimMachine::Text(int y, int x1, int x2) const {
  std::string s;
  // Both ends are included; x2 below x1 gives an empty string.
  for (int x = x1; x <= x2; ++x) s.push_back(static_cast<char>(Char(x, y)));
  return s;
}
std::string SimMachine::Region(int x1, int y1, int x2, int y2) const {
  std::string s;
  for (int y = y1; y <= y2; ++y) {
    // Line breaks go between rows, not after the last: rows 2 to 4 give two.
    if (y > y1) s.push_back('\n');
    s += Text(y, x1, x2);
  }
  return s;
}

}  // namespace platform
